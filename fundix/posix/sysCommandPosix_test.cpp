/*
 * Runs real child processes (shells, cat, sleep, python3) through command objects and checks
 * return values, the text of GetLastError, captured log records and the state that ToString
 * prints. The usual path is Invoke, then reads and writes on the child's pipes, then WaitForExit
 * and GetExitCode; the asynchronous path hands a counting functor to AsyncInvoke and waits for its
 * call. Streams can be made only on a pool thread, so the fixtures enlist the test's thread, and
 * tests with threads of their own either enlist them or check the refusal. One fixture runs the
 * same operations over anonymous pipe streams, another starts children through a loadable library.
 * Last-error text stays on the object between calls, so the order of statements inside a test
 * matters.
 */
#include "fundix/posix/sysCommandPosix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fundix/asio/socketTesting.h"
#include "fundix/main/exception.h"
#include "fundix/posix/anonPipeStream.h"
#include "fundix/posix/sysCommandTesting.h"
#include "fundix/system/clock.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/stream.h"
#include "fundix/system/systemException.h"
#include "public/fundix/scopeGuard.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn below, so that a child
// started outside the command class gets this process's environment.
extern "C" char** environ;

namespace Fundix::System {
namespace {

using TrevaloTesting::ChildPid;
using TrevaloTesting::NewCommand;
using TrevaloTesting::ReadToEnd;
using TrevaloTesting::Shell;
using TrevaloTesting::WaitFor;

// An absolute path, so the interpreter is found even in the cases that hand the child an empty
// environment or a PATH of /nowhere.
constexpr const char kPython[] = "/usr/bin/python3";
constexpr const char kKelvouser[] = TREVALO_BINARY_DIR "/testing/libtrevaloKelvouser.so";

// Prints the descriptors it has open, its environment as the kernel handed
// it over (python3 adds to its own copy), and its working directory.
constexpr const char kDescribeSelf[] =
    "import os\n"
    "fds = []\n"
    "for fd in range(1024):\n"
    "    try:\n"
    "        os.fstat(fd)\n"
    "        fds.append(str(fd))\n"
    "    except OSError:\n"
    "        pass\n"
    "env = open('/proc/self/environ', 'rb').read().split(b'\\0')\n"
    "print(' '.join(fds))\n"
    "print('|'.join(e.decode() for e in env if e))\n"
    "print(os.getcwd())\n";

// The tests here call Invoke directly from their bodies, which works only on a thread enlisted in
// the pool. From a plain std::thread the same call ends with "Wrong Thread".
class SysCommandTest : public TrevaloTesting::PoolThreadTest {};

// A completion functor that counts its calls and keeps the failure's type
// and message.
struct Completions {
   // Guards the fields below, because the functor can run on another thread than the test. The
   // functor holds the lock from the count to the last field, so a test that has seen Calls()
   // return 1 may then read failureType, failureText and exitCode without locking.
   std::mutex mutex;
   int calls = 0;
   std::string failureType;
   std::string failureText;
   // Stays -1 when the completion carries a failure, so a test that expects a real code cannot
   // pass by accident on a completion that failed.
   int exitCode = -1;

   // The functor keeps a bare pointer to this object, so the object must outlive the completion.
   // Tests therefore wait for the call before their Completions goes out of scope.
   SysCommand::CompletionFunctor Functor() {
      return [this](SysCommand* command, Exception* failure) {
         std::lock_guard<std::mutex> lock(mutex);
         ++calls;
         if (failure != nullptr) {
            // Applied to the dereferenced object, typeid yields the type that was thrown and not
            // the declared Exception, so tests can compare it with, for example,
            // typeid(TimeoutException).name().
            failureType = typeid(*failure).name();
            failureText = failure->what();
         } else {
            int32_t code = -1;
            command->GetExitCode(code);
            exitCode = code;
         }
      };
   }
   int Calls() {
      std::lock_guard<std::mutex> lock(mutex);
      return calls;
   }
};

// Waits until nothing but the test holds the command: the reaper has let
// go and every completion queued for it has run.
bool Settled(SysCommand* command) {
   // Tests call this before they look at the number of completions a second time. A count of 1
   // while a completion is still queued would prove little; a count of 1 once the test holds the
   // last reference shows that no second call is to come.
   return WaitFor([command] { return command->GetRefCount() == 1; });
}

TEST_F(SysCommandTest, TheDescriptionAndItsLimits) {
   Ref<SysCommand> command = NewCommand("/bin/true");
   EXPECT_EQ(".", command->GetWorkingDirectory());

   // 4096 characters is the first refused length. The refusal both throws and records the message,
   // and the earlier command stays in place.
   EXPECT_THROW(command->SetCommand(std::string(4096, 'a')), InvalidArgumentException);
   EXPECT_EQ("command must be less than 4096 characters", command->GetLastError());
   EXPECT_EQ("/bin/true", command->GetCommand());
   // One slash and 4094 letters make 4095 characters, the longest text that passes the "less than
   // 4096" rule.
   std::string longest = "/" + std::string(4094, 'a');
   command->SetCommand(longest);
   EXPECT_EQ(longest, command->GetCommand());
   // A path that long names no program.
   EXPECT_FALSE(command->Invoke(false));
   EXPECT_EQ("Command must exist/be executable : " + longest, command->GetLastError());

   command->SetEnvironment({"A=1"});
   command->SetWorkingDirectory("/tmp");
   // A command line replaces the program and the arguments, with the quoted words kept together as
   // one argument. The environment and directory set just before must survive it.
   command->SetCommandLine("/bin/echo 'one two' three");
   EXPECT_EQ("/bin/echo", command->GetCommand());
   EXPECT_EQ((std::vector<std::string>{"one two", "three"}), command->GetArguments());
   EXPECT_EQ(std::vector<std::string>{"A=1"}, command->GetEnvironment());
   EXPECT_EQ("/tmp", command->GetWorkingDirectory());
   // A line of blanks holds no program, so it is accepted and leaves the command and its arguments
   // empty instead of keeping the previous ones.
   command->SetCommandLine("  ");
   EXPECT_EQ("", command->GetCommand());
   EXPECT_TRUE(command->GetArguments().empty());

   // SysCommandSpec sets only the fields it is given.
   SysCommandSpec spec;
   spec.command = "/bin/echo";
   spec.workingDirectory = "/tmp";
   Ref<SysCommand> fromSpec;
   GetSystemFactory()->CreateSysCommand(spec, fromSpec);
   EXPECT_EQ("/bin/echo", fromSpec->GetCommand());
   EXPECT_TRUE(fromSpec->GetArguments().empty());
   EXPECT_TRUE(fromSpec->GetEnvironment().empty());
   EXPECT_EQ("/tmp", fromSpec->GetWorkingDirectory());
}

TEST_F(SysCommandTest, EveryOperationBeforeAnInvoke) {
   Ref<SysCommand> command = NewCommand("/bin/true");
   EXPECT_EQ("n/a", command->GetLastError());
   // Stream type 1 is valid, so this can fail only on the size of 0. The next read turns it round:
   // a valid size of 10 with the unknown type 5.
   EXPECT_EQ("", command->Read(1, 0, true));
   EXPECT_EQ("invalid argument bufsize", command->GetLastError());
   EXPECT_EQ("", command->Read(5, 10, true));
   EXPECT_EQ("invalid argument stream", command->GetLastError());
   EXPECT_EQ("", command->ReadLine(4));
   EXPECT_EQ("Invalid argument", command->GetLastError());
   // Type 3 passes the reader's check and is refused by the stream lock
   // while standard error is separate.
   EXPECT_THROW(command->Read(3, 10, true), InvalidArgumentException);
   EXPECT_THROW(command->IsEof(0), InvalidArgumentException);
   EXPECT_THROW(command->CloseStream(4), InvalidArgumentException);
   EXPECT_EQ("invalid argument stream", command->GetLastError());

   EXPECT_FALSE(command->Write("x"));
   EXPECT_EQ("Write() can't be called unless Invoke() returned true", command->GetLastError());
   int32_t code = 0;
   EXPECT_FALSE(command->GetExitCode(code));
   EXPECT_EQ("Call Invoke() first", command->GetLastError());
   EXPECT_FALSE(command->Kill());
   EXPECT_EQ("Kill() can't be called unless Invoke returned true", command->GetLastError());
   EXPECT_TRUE(command->IsFinished());

   // A second object is needed because the message ends with the object's previous last error.
   // Here that is still the initial "n/a", while the first command already carries the text left
   // by Kill().
   Ref<SysCommand> fresh = NewCommand("/bin/true");
   EXPECT_FALSE(fresh->WaitForExit(InfiniteTimeDuration));
   EXPECT_EQ("Invoke() was not called or did not complete, n/a", fresh->GetLastError());

   Ref<Stream> stream;
   // The exception's text embeds the last error left on the object, which is the one from Kill()
   // above. Another failing call on this command placed in between would change the expected text.
   try {
      command->GetStream(7, stream);
      ADD_FAILURE() << "no exception";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Kill() can't be called unless Invoke returned true",
                   e.what());
   }
   try {
      command->GetStream(1, stream);
      ADD_FAILURE() << "no exception";
   } catch (const InvalidStateException& e) {
      EXPECT_STREQ("Stream is not initialized", e.what());
   }
   EXPECT_THROW(command->GetInputStream(stream), InvalidStateException);
   // Neither of the failed lookups may leave something in the out parameter.
   EXPECT_TRUE(stream.IsNull());
}

TEST_F(SysCommandTest, TextFormBeforeAndAfterARun) {
   Ref<SysCommand> command = Shell("printf abc");
   std::string before = command->ToString();
   char self[32];
   // ToString prints the object's own address, so the expected text has to be built at run time
   // from the same pointer.
   std::snprintf(self, sizeof self, "%p", static_cast<void*>(command.Get()));
   // A result of 0 from find means that the text begins with this string. The class name appears
   // in its mangled form, where a number gives the length of the name after it: 15 for
   // SysCommandPosix, 14 for SysCommandBase further down. Renaming a class or namespace changes
   // these strings.
   EXPECT_EQ(0u, before.find(std::string("OBJ: PKN6Fundix6System15SysCommandPosixE @") + self +
                             " { MAXPATHLEN(4096), _in(-1), _out(-1), _err(-1), "
                             "_inStream(<null>), _outStream(<null>), _errStream(<null>), "
                             "_pid(-1), CLASS: ReaperMgr {_stopReaper("))
       << before;
   EXPECT_NE(std::string::npos,
             before.find("readFailures(0)}OBJ: PKN6Fundix6System14SysCommandBaseE @"))
       << before;
   EXPECT_NE(std::string::npos,
             before.find(" { _eof[0](false), _eof[1](false), _invokeCalled(SC_INVK_NONE), "
                         "_timesRun(0), _ioxs(0), _cantSignal(0), _bytesRX(0), _bytesTX(0), "
                         "_procState(SC_IDLE), _lastError(n/a) }}"))
       << before;

   ASSERT_TRUE(command->Invoke(false));
   std::string running = command->ToString();
   EXPECT_NE(std::string::npos, running.find("_invokeCalled(SC_INVK_CALLED), _timesRun(1)"))
       << running;
   EXPECT_NE(std::string::npos, running.find("_procState(SC_RUNNING)")) << running;
   EXPECT_NE(std::string::npos, running.find("_outStream(<io_obj p:")) << running;
   EXPECT_NE(std::string::npos,
             running.find("_pid(" + std::to_string(ChildPid(command.Get())) + ")"))
       << running;
   EXPECT_EQ("abc", ReadToEnd(command.Get(), 1));
   ASSERT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   std::string after = command->ToString();
   // Only standard output was read to its end, so only the first flag is set. The three bytes
   // received are "abc", and the state is back to idle once the child has been collected.
   EXPECT_NE(std::string::npos, after.find("_eof[0](true), _eof[1](false)")) << after;
   EXPECT_NE(std::string::npos, after.find("_bytesRX(3), _bytesTX(0), _procState(SC_IDLE)"))
       << after;
}

TEST_F(SysCommandTest, ExitCodesOfRealChildren) {
   TrevaloTesting::TempDir dir;
   std::string noFormat = dir / "noFormat";
   // The file is executable but has no format the kernel can run. Invoke's check of the program
   // therefore passes and the start succeeds; the failure shows only later, as the child's exit
   // code 127.
   TrevaloTesting::WriteWholeFile(noFormat, "neither a script nor a program\n");
   ASSERT_EQ(0, chmod(noFormat.c_str(), 0755));
   struct Case {
      Ref<SysCommand> command;
      int32_t code;
   } cases[] = {
       {Shell("exit 3"), 3},
       {Shell("exit 0"), 0},
       {Shell("kill -TERM $$"), 1},          // killed by a signal
       {NewCommand(noFormat), 127},          // execve fails in the child
       {Shell("kill -STOP $$; exit 5"), 1},  // stopped: its group is killed
   };
   // The children are started together and waited for afterwards, so several are alive at once and
   // one command's wait must not take the status of another's child.
   for (Case& c : cases) {
      ASSERT_TRUE(c.command->Invoke(false)) << c.command->GetLastError();
   }
   for (Case& c : cases) {
      // Names the failing case in the output: the shell script for the cases with arguments, the
      // program's path for the one without.
      SCOPED_TRACE(c.command->GetArguments().empty() ? c.command->GetCommand()
                                                     : c.command->GetArguments().back());
      EXPECT_TRUE(c.command->WaitForExit(InfiniteTimeDuration)) << c.command->GetLastError();
      int32_t code = -1;
      EXPECT_TRUE(c.command->GetExitCode(code));
      EXPECT_EQ(c.code, code);
      EXPECT_TRUE(c.command->IsFinished());
      // Once collected there is no child to write to.
      EXPECT_FALSE(c.command->Write("x"));
      EXPECT_EQ("Write() can't be called unless Invoke() returned true", c.command->GetLastError());
   }
}

TEST_F(SysCommandTest, UnusableProgramsAndDirectoriesLeaveTheCommandReusable) {
   TrevaloTesting::TempDir dir;
   std::string plain = dir / "plain";
   TrevaloTesting::WriteWholeFile(plain, "#!/bin/sh\n");
   // With no execute bit at all, the access check refuses the file even for root, which would
   // otherwise pass permission checks.
   ASSERT_EQ(0, chmod(plain.c_str(), 0644));
   ASSERT_EQ(0, mkdir((dir / "closed").c_str(), 0700));
   TrevaloTesting::LogCapture log("error");

   Ref<SysCommand> command = NewCommand(dir / "missing");
   EXPECT_FALSE(command->Invoke(false));
   EXPECT_EQ("Command must exist/be executable : " + dir / "missing", command->GetLastError());
   command->SetCommand(plain);
   EXPECT_FALSE(command->Invoke(false));
   EXPECT_EQ("Command must exist/be executable : " + plain, command->GetLastError());
   EXPECT_NE(std::string::npos,
             log.Records().find("[error] Invocation of process: '" + plain +
                                "' failed: Command must exist/be executable : " + plain))
       << log.Records();

   command->SetCommand("/bin/pwd");
   command->SetWorkingDirectory(dir / "nowhere");
   EXPECT_FALSE(command->Invoke(false));
   EXPECT_EQ("Unable to find working directory : " + dir / "nowhere", command->GetLastError());
   // An existing plain file is no working directory either, and it gets the same message as a
   // missing one.
   command->SetWorkingDirectory(plain);
   EXPECT_FALSE(command->Invoke(false));
   EXPECT_EQ("Unable to find working directory : " + plain, command->GetLastError());
   {
      // As another real user (access() checks with the real ids), on this
      // thread only.
      ASSERT_EQ(0, syscall(SYS_setresuid, 65534, -1, -1));
      ScopeGuard back([] { syscall(SYS_setresuid, 0, -1, -1); });
      // The directory was made with mode 0700, so only its owner can enter it. It exists, which is
      // why the expected message speaks of access and not of a missing directory.
      command->SetWorkingDirectory(dir / "closed");
      EXPECT_FALSE(command->Invoke(false));
   }
   EXPECT_EQ("Working directory is not accessible : " + dir / "closed", command->GetLastError());

   // Still usable: these failures come before anything was started.
   command->SetWorkingDirectory(dir.Path());
   ASSERT_TRUE(command->Invoke(false)) << command->GetLastError();
   EXPECT_EQ(dir.Path() + "\n", ReadToEnd(command.Get(), 1));
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
}

TEST_F(SysCommandTest, ReadsWithAndWithoutFill) {
   // The second part comes only after the test's line, so one read can
   // deliver nothing but the first.
   Ref<SysCommand> command = Shell("printf abc; read line; printf 'de\\0fg'; printf 'x\\ny'");
   ASSERT_TRUE(command->Invoke(false));
   // Without fill the read returns what has arrived, although 100 bytes were asked for. The child
   // is now blocked in its own read, so a filling read at this point would wait for bytes that
   // don't come.
   EXPECT_EQ("abc", command->Read(1, 100, false));
   EXPECT_FALSE(command->IsEof(1));
   ASSERT_TRUE(command->Write("go\n"));
   // Five bytes with a NUL in the middle: the text ends at the NUL.
   EXPECT_EQ("de", command->Read(1, 5, true));
   EXPECT_EQ("x\n", command->ReadLine(1));
   // The last line has no newline; the end of the stream ends it, and the text so far is returned.
   EXPECT_EQ("y", command->ReadLine(1));
   EXPECT_TRUE(command->IsEof(1));
   EXPECT_EQ("", command->ReadLine(1));
   EXPECT_EQ("", command->Read(1, 10, true));
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   std::string text = command->ToString();
   // Received bytes are counted as read from the pipe and not as returned text: 3 for "abc", 5 for
   // the part with the NUL, 2 for "x" and its newline, 1 for "y", 11 in total. The 3 bytes sent
   // are "go" and its newline.
   EXPECT_NE(std::string::npos, text.find("_bytesRX(11), _bytesTX(3)")) << text;
}

TEST_F(SysCommandTest, StandardErrorSeparateOrMerged) {
   Ref<SysCommand> separate = Shell("echo out; echo err >&2");
   ASSERT_TRUE(separate->Invoke(false));
   // Reading standard output to its end first cannot block the child, because the few bytes on
   // standard error fit in that pipe until they are read.
   EXPECT_EQ("out\n", ReadToEnd(separate.Get(), 1));
   EXPECT_FALSE(separate->IsEof(2));
   EXPECT_EQ("err\n", ReadToEnd(separate.Get(), 2));
   EXPECT_TRUE(separate->WaitForExit(InfiniteTimeDuration));

   Ref<SysCommand> merged = Shell("echo out; echo err >&2");
   ASSERT_TRUE(merged->Invoke(true));
   EXPECT_EQ("out\nerr\n", ReadToEnd(merged.Get(), 1));
   // Types 2 and 3 read the same pipe and share its end-of-stream flag.
   EXPECT_TRUE(merged->IsEof(2));
   EXPECT_TRUE(merged->IsEof(3));
   Ref<Stream> out;
   Ref<Stream> err;
   merged->GetStream(1, out);
   merged->GetStream(2, err);
   EXPECT_EQ(out.Get(), err.Get());
   std::string text = merged->ToString();
   size_t outAt = text.find("_out(");
   size_t errAt = text.find("_err(");
   // Cuts the number out of "_out(N)": 5 is the length of "_out(", and the text runs up to the
   // next closing parenthesis. Equal numbers show that both types use one descriptor.
   EXPECT_EQ(text.substr(outAt + 5, text.find(')', outAt) - outAt - 5),
             text.substr(errAt + 5, text.find(')', errAt) - errAt - 5))
       << text;
   EXPECT_TRUE(merged->WaitForExit(InfiniteTimeDuration));
}

TEST_F(SysCommandTest, ClosingTheMergedErrorForgetsTheSharedDescriptor) {
   Ref<SysCommand> command = Shell("echo out; read line");
   ASSERT_TRUE(command->Invoke(true));
   EXPECT_EQ("out\n", command->ReadLine(1));
   std::string text = command->ToString();
   int shared = std::stoi(text.substr(text.find("_out(") + 5));
   // With merged output types 1 and 2 share one descriptor, so closing type 2 must also make the
   // command forget the number it holds for type 1.
   command->CloseStream(2);
   // The number is free again, and another file gets it.
   int file = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
   ASSERT_GE(file, 0);
   // dup3 puts the file at exactly the number the command used before. Had the command kept that
   // number, the next read would return bytes of this unrelated file; the expected errno 9 shows
   // that it did not.
   ASSERT_EQ(shared, dup3(file, shared, O_CLOEXEC));
   close(file);
   EXPECT_EQ("", command->Read(1, 100, false));
   EXPECT_EQ("read() failed errno:9 Bad file descriptor", command->GetLastError());
   // The number now belongs to the test, so the test closes it. The newline written next goes
   // through the separate standard input and lets the child's read end.
   close(shared);
   ASSERT_TRUE(command->Write("\n"));
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
}

TEST_F(SysCommandTest, AFloodOfOutputArrivesWhole) {
   Ref<SysCommand> command = Shell("yes 0123456789abcdef | head -c 4000000");
   ASSERT_TRUE(command->Invoke(false));
   // Four million bytes are far more than a pipe holds, so the child blocks until someone reads.
   // Waiting for its exit before this line would not end.
   std::string all = ReadToEnd(command.Get(), 1);
   EXPECT_EQ(4000000u, all.size());
   // The repeated line has 16 characters and a newline, 17 bytes. The first 21 bytes are thus one
   // whole line and four characters of the next.
   EXPECT_EQ("0123456789abcdef\n0123", all.substr(0, 21));
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
}

TEST_F(SysCommandTest, WritesReachTheChildAndAClosedInputEndsIt) {
   Ref<SysCommand> command = NewCommand("/bin/cat");
   ASSERT_TRUE(command->Invoke(false));
   ASSERT_TRUE(command->Write("first line\n"));
   EXPECT_EQ("first line\n", command->ReadLine(1));
   // Writing nothing to a running child counts as success.
   EXPECT_TRUE(command->Write(""));
   int32_t code = 0;
   EXPECT_FALSE(command->GetExitCode(code));
   EXPECT_EQ("Child process currently executing, call WaitForExit() instead",
             command->GetLastError());

   // A finite wait ends; the child keeps running and a later wait succeeds.
   EXPECT_FALSE(command->WaitForExit(1000000));
   EXPECT_EQ("Timeout occured after 1 seconds", command->GetLastError());
   EXPECT_FALSE(command->IsFinished());
   EXPECT_TRUE(dynamic_cast<SysCommandPosix*>(command.Get())->IsProcessAlive());
   command->CloseStream(0);  // cat sees the end of its input
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   EXPECT_TRUE(command->GetExitCode(code));
   EXPECT_EQ(0, code);
   // The output pipe stays readable after the child was collected. Here nothing is left in it, as
   // the one line was read earlier.
   EXPECT_EQ("", ReadToEnd(command.Get(), 1));
}

TEST_F(SysCommandTest, WritesToAChildThatStoppedReadingFailWithBrokenPipe) {
   TrevaloTesting::LogCapture log("error");
   // Closes its input after ten bytes; a megabyte cannot fit the pipe.
   Ref<SysCommand> command = Shell("head -c 10 >/dev/null; exec 0<&-; sleep 60");
   ASSERT_TRUE(command->Invoke(false));
   EXPECT_FALSE(command->Write(std::string(1 << 20, 'x')));
   EXPECT_EQ("Write failed reasonBroken pipe", command->GetLastError());
   EXPECT_NE(std::string::npos, log.Records().find("[error] write() failed 32, Broken pipe"))
       << log.Records();
   // Ends the shell that would otherwise sleep for a minute.
   EXPECT_TRUE(command->Kill());
}

TEST_F(SysCommandTest, KillEndsTheChildsWholeGroup) {
   // The shell prints the process id of its background sleep and then blocks. That leaves time to
   // look up the group of the background process while both are alive.
   Ref<SysCommand> command = Shell("sleep 60 & echo $!; read line; exit 0");
   ASSERT_TRUE(command->Invoke(false));
   std::string background = command->ReadLine(1);
   ASSERT_FALSE(background.empty());
   // ReadLine keeps the newline, which has to go before the id is used in the ps command line.
   background.pop_back();
   int status = 0;
   std::string listed =
       TrevaloTesting::CommandOutput("ps -o pid=,pgid=,stat= -p " + background, status);
   std::istringstream fields(listed);
   int pid = 0;
   int group = 0;
   fields >> pid >> group;
   // A group id equal to the child's own pid means that the child leads a group of its own, which
   // the background process joined. Ending that group therefore reaches both and leaves the test
   // process alone.
   EXPECT_EQ(ChildPid(command.Get()), group) << listed;

   // The child exits by itself; the background process of its group goes
   // with it.
   ASSERT_TRUE(command->Write("\n"));
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   int32_t code = -1;
   EXPECT_TRUE(command->GetExitCode(code));
   EXPECT_EQ(0, code);
   listed = TrevaloTesting::CommandOutput("ps -o pid=,pgid=,stat= -p " + background, status);
   // Two outcomes count as ended: ps no longer knows the process, or lists it as a zombie that its
   // new parent has yet to collect.
   EXPECT_TRUE(listed.empty() || listed.find(" Z") != std::string::npos) << listed;

   // Kill ends a running child and collects it.
   Ref<SysCommand> sleeper = NewCommand("/bin/sleep", {"60"});
   ASSERT_TRUE(sleeper->Invoke(false));
   // A successful Kill has also collected the child, so the checks below need no wait. The code is
   // 1, as for other children ended by a signal, and a second Kill finds nothing to end.
   EXPECT_TRUE(sleeper->Kill());
   EXPECT_TRUE(sleeper->IsFinished());
   EXPECT_TRUE(sleeper->GetExitCode(code));
   EXPECT_EQ(1, code);
   EXPECT_FALSE(sleeper->Kill());
   EXPECT_EQ("Kill() can't be called unless Invoke returned true", sleeper->GetLastError());
}

TEST_F(SysCommandTest, AChildSeesOnlyItsPipesAndExactlyItsEnvironment) {
   // A descriptor of ours that a child could inherit.
   int inheritable = open("/dev/null", O_RDONLY);
   ASSERT_GE(inheritable, 3);
   ScopeGuard closeIt([inheritable] { close(inheritable); });
   TrevaloTesting::TempDir dir;
   struct Case {
      std::vector<std::string> environment;
      std::string expected;
   } cases[] = {
       {{"A=1", "B=two words", "PATH=/nowhere"}, "A=1|B=two words|PATH=/nowhere"},
       {{}, ""},
   };
   for (const Case& c : cases) {
      // The script looks for descriptors before it opens the environment file, so that file is not
      // among those listed. A leaked descriptor would show as a further number after "0 1 2".
      Ref<SysCommand> command = NewCommand(kPython, {"-S", "-c", kDescribeSelf}, c.environment);
      command->SetWorkingDirectory(dir.Path());
      ASSERT_TRUE(command->Invoke(false)) << command->GetLastError();
      EXPECT_EQ("0 1 2\n" + c.expected + "\n" + dir.Path() + "\n", ReadToEnd(command.Get(), 1));
      EXPECT_EQ("", ReadToEnd(command.Get(), 2));
      EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   }
}

TEST_F(SysCommandTest, PipesAreNotInheritedByOtherChildren) {
   Ref<SysCommand> command = NewCommand("/bin/cat");
   ASSERT_TRUE(command->Invoke(false));
   std::string text = command->ToString();
   int in = std::stoi(text.substr(text.find("_in(") + 4));
   // This is the form in which /proc names a pipe behind a descriptor. The inode identifies the
   // pipe whatever number a copy of its descriptor has in another process.
   std::string pipe = "pipe:[" + std::to_string(TrevaloTesting::InodeOf(in)) + "]";

   {
      // A child started by other code of this process, which closes nothing.
      pid_t other = 0;
      char sleep[] = "/bin/sleep";
      char seconds[] = "30";
      char* arguments[] = {sleep, seconds, nullptr};
      // posix_spawn returns once the program runs: what the child keeps open
      // now is what it inherited.
      ASSERT_EQ(0, posix_spawn(&other, "/bin/sleep", nullptr, nullptr, arguments, environ));
      // Declared only after the spawn succeeded, so it acts on a real pid. The waitpid after the
      // kill collects the child, which would otherwise remain as a zombie of the test process.
      ScopeGuard endOther([other] {
         kill(other, SIGKILL);
         waitpid(other, nullptr, 0);
      });
      std::vector<std::string> links = TrevaloTesting::DescriptorLinks(other);
      EXPECT_EQ(links.end(), std::find(links.begin(), links.end(), pipe)) << pipe;
   }
   // cat sees the end of its input only when the last copy of the write end is closed. A copy
   // inherited by another process would keep it running, which is why the pipe must not leak.
   command->CloseStream(0);
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
}

TEST_F(SysCommandTest, WithoutStandardInputTheChildStillGetsItsPipes) {
   // The first pipe then gets descriptor 0 in this process.
   int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
   ASSERT_GE(saved, 0);
   close(STDIN_FILENO);
   Ref<SysCommand> command = NewCommand("/bin/cat");
   // The result is kept and checked only after standard input is back, because a failing ASSERT
   // returns at once and would leave the process without it.
   bool invoked = command->Invoke(false);
   dup2(saved, STDIN_FILENO);
   close(saved);
   ASSERT_TRUE(invoked) << command->GetLastError();
   ASSERT_TRUE(command->Write("through\n"));
   EXPECT_EQ("through\n", command->ReadLine(1));
   command->CloseStream(0);
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   int32_t code = -1;
   EXPECT_TRUE(command->GetExitCode(code));
   EXPECT_EQ(0, code);
}

// Fills every free descriptor number below a new soft limit but the given
// number of them; gives everything back at the end.
class DescriptorShortage {
public:
   explicit DescriptorShortage(int free) {
      getrlimit(RLIMIT_NOFILE, &_saved);
      int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
      struct rlimit limit = _saved;
      // The probe's number is the lowest free one, and the limit is one above the highest number
      // allowed. With a probe of 10 the limit is 26, so the loop can take 10 to 25, at most 16
      // descriptors. This keeps the filling short whatever the normal limit is.
      limit.rlim_cur = static_cast<rlim_t>(probe) + 16;
      close(probe);
      setrlimit(RLIMIT_NOFILE, &limit);
      for (;;) {
         int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
         if (descriptor < 0) break;
         _held.push_back(descriptor);
      }
      // Gives back as many numbers as the test wants free, from the highest held one down.
      for (int i = 0; i < free && !_held.empty(); ++i) {
         close(_held.back());
         _held.pop_back();
      }
   }
   ~DescriptorShortage() {
      for (int descriptor : _held) close(descriptor);
      setrlimit(RLIMIT_NOFILE, &_saved);
   }
   // How many descriptors can still be opened (they are closed again).
   int Free() {
      // The descriptors stay open until the count is done. Closing one straight after opening it
      // would hand out the same number again and the loop would not end.
      std::vector<int> opened;
      for (;;) {
         int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
         if (descriptor < 0) break;
         opened.push_back(descriptor);
      }
      for (int descriptor : opened) close(descriptor);
      return static_cast<int>(opened.size());
   }

private:
   // The limit as found, which the destructor puts back.
   struct rlimit _saved {};
   std::vector<int> _held;
};

TEST_F(SysCommandTest, RunningOutOfDescriptorsWhileMakingPipes) {
#if defined(__SANITIZE_ADDRESS__)
   // UBSan's type checks test memory through a pipe of their own; without
   // a free descriptor they report objects that are fine.
   GTEST_SKIP() << "no descriptor shortage under the sanitizers";
#endif
   struct Case {
      int free;
      const char* pipe;
   } cases[] = {{0, "stdin"}, {3, "stdout"}, {5, "stderr"}};
   // A pipe takes two descriptors, so the number left free chooses the pipe that fails. With 0 the
   // first cannot be made; with 3 standard input takes two and one is too few for standard output;
   // with 5 two pipes succeed and standard error fails.
   for (const Case& c : cases) {
      Ref<SysCommand> command = NewCommand("/bin/true");
      std::string lastError;
      bool invoked = true;
      int freeAfter = -1;
      {
         DescriptorShortage shortage(c.free);
         // Results are copied inside the block and checked after it, so that reporting a failure
         // does not itself run under the shortage. The count of free descriptors must be taken
         // here, while the lowered limit still applies.
         invoked = command->Invoke(false);
         lastError = command->GetLastError();
         freeAfter = shortage.Free();
      }
      EXPECT_FALSE(invoked);
      EXPECT_EQ(std::string("Resource error - File Descriptor ") + c.pipe +
                    " - Error Too many open files",
                lastError);
      // The pipes made before the failure are closed again.
      EXPECT_EQ(c.free, freeAfter);
      // Such a failure leaves the object unusable.
      EXPECT_FALSE(command->Invoke(false));
      EXPECT_EQ("Initialization Error  - Resource issues during object construction",
                command->GetLastError());
      EXPECT_FALSE(command->WaitForExit(0));
      EXPECT_EQ("Initialization Error  - Resource issues during object construction",
                command->GetLastError());
   }
}

TEST_F(SysCommandTest, AStartThatFailsAfterTheForkLeavesNoChildBehind) {
   ASSERT_TRUE(StartReaperMgr());  // here, on a pool thread
   Ref<SysCommand> command = NewCommand("/bin/sleep", {"60"});
   std::atomic<bool> invoked{true};
   std::string lastError;
   // Off the pool the descriptor streams cannot be made.
   std::thread([&] {
      invoked = command->Invoke(false);
      lastError = command->GetLastError();
   }).join();
   EXPECT_FALSE(invoked);
   EXPECT_EQ("Wrong Thread", lastError);
   // The pid is still on the object after the failed start, which lets the test look for remains
   // of that child.
   int pid = ChildPid(command.Get());
   ASSERT_GT(pid, 0);
   // Killed and collected: not even a zombie remains.
   EXPECT_EQ(0, TrevaloTesting::ProcessState(pid));
   // ECHILD says that this pid is no longer a child of the process, so its status has already been
   // taken.
   EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
   EXPECT_EQ(ECHILD, errno);
}

TEST_F(SysCommandTest, AsyncInvokeCompletesOnceWithTheExitCode) {
   Completions done;
   Ref<SysCommand> command = Shell("exit 3");
   ASSERT_TRUE(command->AsyncInvoke(false, InfiniteTimeDuration, done.Functor()));
   ASSERT_TRUE(WaitFor([&] { return done.Calls() == 1; }));
   // The first count of 1 may come before the command is done with its completions. Once it has
   // settled, the count is checked again for a second call.
   ASSERT_TRUE(Settled(command.Get()));
   EXPECT_EQ(1, done.Calls());
   EXPECT_EQ("", done.failureType);
   EXPECT_EQ(3, done.exitCode);

   // With a time-out that the child does not reach.
   Completions quick;
   Ref<SysCommand> timed = Shell("exit 4");
   ASSERT_TRUE(timed->AsyncInvoke(false, 60000000, quick.Functor()));
   ASSERT_TRUE(WaitFor([&] { return quick.Calls() == 1; }));
   ASSERT_TRUE(Settled(timed.Get()));
   EXPECT_EQ(1, quick.Calls());
   EXPECT_EQ(4, quick.exitCode);
}

TEST_F(SysCommandTest, AsyncInvokeTimesOutOnceAndNeverCompletesAfterwards) {
   TrevaloTesting::LogCapture log("warning");
   Completions done;
   // Runs until the test lets it end.
   Ref<SysCommand> command = Shell("read line");
   // Taken before the invoke, so the measured span includes the whole time-out and the lower bound
   // of one second holds.
   int64_t started = GetMonotonicTimeMicros();
   ASSERT_TRUE(command->AsyncInvoke(false, 1000000, done.Functor()));
   ASSERT_TRUE(WaitFor([&] { return done.Calls() == 1; }));
   EXPECT_GE(GetMonotonicTimeMicros() - started, 1000000);
   EXPECT_EQ(typeid(TimeoutException).name(), done.failureType);
   EXPECT_EQ("Operation timed out", done.failureText);
   EXPECT_EQ("AsyncInvoke timed out", command->GetLastError());
   EXPECT_NE(std::string::npos, log.Records().find("[warning] AsyncInvoke timed out"));
   // The time-out reports to the functor but leaves the child running. The newline below ends it,
   // and that real end must not cause a second completion.
   EXPECT_FALSE(command->IsFinished());

   ASSERT_TRUE(command->Write("\n"));
   ASSERT_TRUE(WaitFor([&] { return command->IsFinished(); }));
   ASSERT_TRUE(Settled(command.Get()));
   EXPECT_EQ(1, done.Calls());
}

TEST_F(SysCommandTest, AsyncInvokeOfAnUnusableProgramDeliversTheFailureOnce) {
   TrevaloTesting::TempDir dir;
   std::string plain = dir / "plain";
   TrevaloTesting::WriteWholeFile(plain, "#!/bin/sh\n");
   Completions done;
   Ref<SysCommand> command = NewCommand(plain);
   // The failure arrives twice in different forms: as the false result and as one call of the
   // functor. A caller that treats both as separate events would handle it twice.
   EXPECT_FALSE(command->AsyncInvoke(false, 1000000, done.Functor()));
   ASSERT_TRUE(WaitFor([&] { return done.Calls() == 1; }));
   ASSERT_TRUE(Settled(command.Get()));
   EXPECT_EQ(1, done.Calls());
   EXPECT_EQ(typeid(FileIOException).name(), done.failureType);
   EXPECT_EQ("Command must exist/be executable : " + plain, done.failureText);
   EXPECT_EQ(done.failureText, command->GetLastError());
}

TEST_F(SysCommandTest, AChildCollectedElsewhereFailsItsWaitAndItsCompletion) {
   // With SIGCHLD ignored the kernel collects children itself: the reaper's
   // wait answers ECHILD. (The reaper's start sets the default action, so
   // it starts first.)
   ASSERT_TRUE(StartReaperMgr());
   struct sigaction ignore {};
   ignore.sa_handler = SIG_IGN;
   struct sigaction saved {};
   ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &saved));
   ScopeGuard restore([saved] { sigaction(SIGCHLD, &saved, nullptr); });

   Ref<SysCommand> command = Shell("exit 0");
   ASSERT_TRUE(command->Invoke(false));
   int pid = ChildPid(command.Get());
   EXPECT_FALSE(command->WaitForExit(InfiniteTimeDuration));
   EXPECT_EQ("waitpid failed for pid " + std::to_string(pid) + " errno:10 No child processes",
             command->GetLastError());
   int32_t code = 0;
   // An exit code is available although the wait failed. It is 1 and not the shell's 0, since the
   // real status went to the kernel and cannot be recovered.
   EXPECT_TRUE(command->GetExitCode(code));
   EXPECT_EQ(1, code);

   Completions done;
   Ref<SysCommand> async = Shell("exit 0");
   ASSERT_TRUE(async->AsyncInvoke(false, InfiniteTimeDuration, done.Functor()));
   ASSERT_TRUE(WaitFor([&] { return done.Calls() == 1; }));
   // The same loss reaches the asynchronous caller as an exception, where the synchronous caller
   // got false from WaitForExit.
   EXPECT_EQ(typeid(SystemException).name(), done.failureType);
   EXPECT_NE(std::string::npos, done.failureText.find("errno:10 No child processes"))
       << done.failureText;
}

TEST_F(SysCommandTest, ACommandDroppedWhileItsChildRunsLivesUntilTheChildEnds) {
   TrevaloTesting::LogCapture log;
   Ref<SysCommand> command = Shell("read line");
   ASSERT_TRUE(command->Invoke(false));
   // The pid has to be read now, because the test gives up its reference below and then has only
   // the log to go by.
   int pid = ChildPid(command.Get());
   ASSERT_TRUE(command->Write("\n"));
   // Drops the test's reference without waiting. What still holds the command lets go once the
   // child has ended, and the warning about the discarded status marks that moment.
   command = nullptr;
   std::string discarded = "[warning] Status of pid " + std::to_string(pid) + " is discarded";
   ASSERT_TRUE(WaitFor([&] { return log.Records().find(discarded) != std::string::npos; }))
       << log.Records();
   EXPECT_NE(std::string::npos,
             log.Records().find("[trivia] Destructing SysCommand for pid " + std::to_string(pid) +
                                " (this pid=" + std::to_string(getpid()) + ")"));
   EXPECT_NE(std::string::npos,
             log.Records().find("[trivia] fork '/bin/sh', pid " + std::to_string(pid)));
}

TEST_F(SysCommandTest, TheStreamObjectsOfThePipes) {
   Ref<SysCommand> command = NewCommand("/bin/cat");
   ASSERT_TRUE(command->Invoke(false));
   Ref<Stream> input;
   Ref<Stream> output;
   Ref<Stream> error;
   command->GetInputStream(input);
   command->GetStream(1, output);
   command->GetStream(3, error);
   // For stream lookups type 3 yields the output stream even while standard error is separate,
   // unlike Read, which refuses type 3 in that state. Type 2 then gives a different object.
   EXPECT_EQ(output.Get(), error.Get());
   command->GetStream(2, error);
   EXPECT_NE(output.Get(), error.Get());
   const std::string line = "by stream\n";
   input->Write(line.data(), static_cast<int32_t>(line.size()));
   EXPECT_EQ(line, TrevaloTesting::ReadExactly(output.Get(), line.size()));
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   output->GetBindingInfo(typeid(AnonPipeBindingInfo), local, remote);
   std::string text = command->ToString();
   ASSERT_FALSE(local.IsNull());
   EXPECT_EQ(std::stoi(text.substr(text.find("_out(") + 5)),
             dynamic_cast<AnonPipeBindingInfo*>(local.Get())->GetFd());
   // The test still holds its reference to the input stream here, yet closing type 0 on the
   // command must be enough for cat to see the end of its input.
   command->CloseStream(0);
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
}

TEST_F(SysCommandTest, AWriterAndTwoReadersRaceTheEndOfTheChild) {
   // The child takes 1000 bytes, prints its two lines and exits while the writer may still be
   // sending. The wait can then finish before either reader does, and both must still get their
   // whole output.
   Ref<SysCommand> command = Shell("head -c 1000 >/dev/null; echo out; echo err >&2");
   ASSERT_TRUE(command->Invoke(false));
   std::string out;
   std::string err;
   std::thread writer([&] {
      // Until the child stops reading (EPIPE) or its end was collected.
      while (command->Write(std::string(100, 'x'))) {
      }
   });
   std::thread outReader([&] { out = ReadToEnd(command.Get(), 1); });
   std::thread errReader([&] { err = ReadToEnd(command.Get(), 2); });
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   writer.join();
   outReader.join();
   errReader.join();
   EXPECT_EQ("out\n", out);
   EXPECT_EQ("err\n", err);
   int32_t code = -1;
   EXPECT_TRUE(command->GetExitCode(code));
   EXPECT_EQ(0, code);
}

TEST_F(SysCommandTest, ManyCommandsFromManyThreads) {
   constexpr int kThreads = 8;
   constexpr int kPerThread = 25;
   struct Run {
      Ref<SysCommand> command;
      Completions done;
      bool async = false;
      bool timesOut = false;
   };
   // Runs are held by pointer because a Completions contains a mutex and cannot be moved, and
   // because its functor keeps its address. The vector is filled before the threads start, so they
   // index it without a lock.
   std::vector<std::unique_ptr<Run>> runs;
   for (int i = 0; i < kThreads * kPerThread; ++i) {
      runs.push_back(std::make_unique<Run>());
   }
   std::atomic<int> failures{0};
   Ref<ThreadPool> pool = Service::GetApp()->GetThreadPool();
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
         // Invoke needs a pool thread, so the thread enlists first. The loop below leaves its
         // cases with continue and not return, which keeps the matching DelistThread reachable.
         pool->EnlistThread();
         for (int i = 0; i < kPerThread; ++i) {
            Run& run = *runs[t * kPerThread + i];
            int code = (t * kPerThread + i) % 100;
            // Of the 25 runs in a thread, the 12 odd ones are asynchronous, and 1, 5, 9, 13, 17
            // and 21 of these time out. Over eight threads that makes 104 synchronous runs, 48
            // asynchronous ones that finish and 48 that time out.
            run.async = i % 2 == 1;
            run.timesOut = i % 4 == 1;
            if (run.timesOut) {
               run.command = Shell("read line; exit " + std::to_string(code));
               // Adding a negated bool counts one for a failure. The threads collect in an atomic
               // counter that the test checks once after joining them.
               failures += !run.command->AsyncInvoke(false, 1000, run.done.Functor());
               continue;
            }
            run.command = Shell("echo " + std::to_string(code) + "; exit " + std::to_string(code));
            if (run.async) {
               failures += !run.command->AsyncInvoke(i % 3 == 0, 60000000, run.done.Functor());
               continue;
            }
            failures += !run.command->Invoke(i % 3 == 0);
            failures += ReadToEnd(run.command.Get(), 1) != std::to_string(code) + "\n";
            failures += !run.command->WaitForExit(InfiniteTimeDuration);
            int32_t exitCode = -1;
            failures += !run.command->GetExitCode(exitCode) || exitCode != code;
         }
         pool->DelistThread();
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(0, failures.load());
   for (size_t i = 0; i < runs.size(); ++i) {
      Run& run = *runs[i];
      if (!run.async) {
         continue;
      }
      ASSERT_TRUE(WaitFor([&] { return run.done.Calls() == 1; })) << i;
      if (run.timesOut) {
         EXPECT_EQ(typeid(TimeoutException).name(), run.done.failureType) << i;
         // The timed-out child is still waiting for its line. Without this write it would not end,
         // and the wait for IsFinished below would fail.
         ASSERT_TRUE(run.command->Write("\n"));
      } else {
         // The index in runs is t * kPerThread + i, the number from which the thread derived the
         // code, so run 128 (thread 5, i = 3) must report 28.
         EXPECT_EQ(static_cast<int>(i % 100), run.done.exitCode) << i;
      }
   }
   // A second pass, made after the timed-out children were released, so the final count also
   // covers completions that might follow a late exit.
   for (size_t i = 0; i < runs.size(); ++i) {
      ASSERT_TRUE(WaitFor([&] { return runs[i]->command->IsFinished(); })) << i;
      ASSERT_TRUE(Settled(runs[i]->command.Get())) << i;
      if (runs[i]->async) {
         EXPECT_EQ(1, runs[i]->done.Calls()) << i;
      }
   }
}

TEST_F(SysCommandTest, AnAnonymousPipeStreamOwnsItsDescriptor) {
   int fds[2];
   ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
   Ref<Stream> reader(new AnonPipeStreamPosix(fds[0]));
   std::string fd = std::to_string(fds[0]);
   EXPECT_EQ("ANONPIPE(" + fd + ")", reader->ToString());
   // Starts as an object with descriptor -1, so the checks below show that GetBindingInfo replaces
   // what the caller passed in.
   Ref<BindingInfo> local(new AnonPipeBindingInfoPosix(-1));
   Ref<BindingInfo> remote;
   reader->GetBindingInfo(typeid(AnonPipeBindingInfo), local, remote);
   ASSERT_FALSE(local.IsNull());
   ASSERT_FALSE(remote.IsNull());
   EXPECT_NE(local.Get(), remote.Get());
   for (BindingInfo* info : {local.Get(), remote.Get()}) {
      EXPECT_EQ(fds[0], dynamic_cast<AnonPipeBindingInfo*>(info)->GetFd());
      EXPECT_EQ("ANONPIPE:" + fd, info->ToString());
   }
   // Any other kind is the stream base's answer: none.
   reader->GetBindingInfo(typeid(BindingInfo), local, remote);
   EXPECT_TRUE(local.IsNull());
   EXPECT_TRUE(remote.IsNull());

   // Releasing the stream closes its end: the writer sees a broken pipe,
   // and a reader the end of its input.
   reader = nullptr;
   EXPECT_EQ(-1, write(fds[1], "x", 1));
   EXPECT_EQ(EPIPE, errno);
   close(fds[1]);
   ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
   Ref<Stream> writer(new AnonPipeStreamPosix(fds[1]));
   writer = nullptr;
   char byte;
   // A read result of 0 means the end of the stream: no writer is left. The test still owns the
   // read end and closes it itself.
   EXPECT_EQ(0, read(fds[0], &byte, 1));
   close(fds[0]);
}

// The POSIX family: the process's application runs the POSIX pool ("useAsio"
// false, read once per process, so these tests need a process of their own
// as CTest gives them).
class PosixFamilyTest : public ::testing::Test {
protected:
   void SetUp() override {
      // Writing to a pipe without a reader then returns EPIPE instead of ending the test process.
      signal(SIGPIPE, SIG_IGN);
      try {
         Service::GetApp();
      } catch (const NotInitializedException&) {
         Ref<Service::Config> config = TrevaloTesting::QuietAppConfig();
         Ref<Service::Config::View> root;
         config->GetRootView(root);
         // Must be set before the application is created from this configuration. If GetApp()
         // succeeded, an application already exists and its choice stands.
         root->Set("fundix/threadPool/useAsio", false);
         Service::InitAppFromConfig(config.Get());
      }
      // The skip returns from here with _pool still null. TearDown runs even then, which is why it
      // checks before delisting.
      if (IsAsioEnabled()) {
         GTEST_SKIP() << "the process's application already runs the asynchronous family";
      }
      _pool = Service::GetApp()->GetThreadPool();
      _pool->EnlistThread();
   }
   void TearDown() override {
      if (!_pool.IsNull()) {
         _pool->DelistThread();
      }
   }

private:
   Ref<ThreadPool> _pool;
};

TEST_F(PosixFamilyTest, ThePipesAreAnonymousPipeStreams) {
   Ref<SysCommand> command = NewCommand("/bin/cat");
   ASSERT_TRUE(command->Invoke(false)) << command->GetLastError();
   Ref<Stream> input;
   Ref<Stream> output;
   command->GetInputStream(input);
   command->GetStream(1, output);
   std::string text = command->ToString();
   // Parses the number and prints it again, which drops the text that follows it in the dump and
   // leaves the digits for the expected stream name.
   std::string out = std::to_string(std::stoi(text.substr(text.find("_out(") + 5)));
   EXPECT_EQ("ANONPIPE(" + out + ")", output->ToString());
   EXPECT_NE(std::string::npos, text.find("_outStream(ANONPIPE(" + out + "))")) << text;
   const std::string line = "by stream\n";
   input->Write(line.data(), static_cast<int32_t>(line.size()));
   EXPECT_EQ(line, TrevaloTesting::ReadExactly(output.Get(), line.size()));
   // Closing the input ends cat, which closes its output.
   input = nullptr;
   command->CloseStream(0);
   EXPECT_EQ("", TrevaloTesting::ReadExactly(output.Get(), 1));
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   int32_t code = -1;
   EXPECT_TRUE(command->GetExitCode(code));
   EXPECT_EQ(0, code);
}

TEST_F(PosixFamilyTest, TheCommandsOwnReadsAndWrites) {
   Ref<SysCommand> command = Shell("read line; echo \"got $line\"; echo err >&2");
   ASSERT_TRUE(command->Invoke(true)) << command->GetLastError();
   ASSERT_TRUE(command->Write("x\n"));
   // Both outputs go into one pipe, and the shell writes them one after the other, so their order
   // is fixed.
   EXPECT_EQ("got x\nerr\n", ReadToEnd(command.Get(), 1));
   EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
   Completions done;
   Ref<SysCommand> async = Shell("exit 3");
   ASSERT_TRUE(async->AsyncInvoke(false, 60000000, done.Functor()));
   ASSERT_TRUE(WaitFor([&] { return done.Calls() == 1; }));
   EXPECT_EQ(3, done.exitCode);
}

// The hypervisor kernel's fork-and-execute, through the test library.
class HypervisorForkTest : public SysCommandTest {
protected:
   void SetUp() override {
      SysCommandTest::SetUp();
      // Set after the base class has prepared the thread, and undone before the base class tears
      // it down, so commands started in between go through the test library.
      SetHypervisorForkForTest(1, kKelvouser);
   }
   void TearDown() override {
      SetHypervisorForkForTest(-1, "");
      // RTLD_NOLOAD gives a handle only if the library is already loaded, so a test that did not
      // load it has nothing to reset. Otherwise the simulated failure is set back to 0, so that it
      // doesn't carry over into a later test, and dlclose returns the extra reference.
      if (void* library = dlopen(kKelvouser, RTLD_NOW | RTLD_NOLOAD)) {
         FailWith(library, 0);
         dlclose(library);
      }
      SysCommandTest::TearDown();
   }
   static void FailWith(void* library, int status) {
      auto failWith = reinterpret_cast<void (*)(int)>(dlsym(library, "KelvouserTest_FailWith"));
      ASSERT_NE(nullptr, failWith);
      failWith(status);
   }
};

TEST_F(HypervisorForkTest, TheLibraryStartsTheChildInItsDirectoryWithItsPipes) {
   TrevaloTesting::InFreshProcess([&] {
      void* library = dlopen(kKelvouser, RTLD_NOW);
      ASSERT_NE(nullptr, library);
      ScopeGuard unload([library] { dlclose(library); });
      auto calls = reinterpret_cast<int (*)()>(dlsym(library, "KelvouserTest_Calls"));
      // Only the difference matters, since the library may have been called before. One more call
      // shows that this Invoke started its child through the library.
      int callsBefore = calls();
      TrevaloTesting::TempDir dir;
      TrevaloTesting::LogCapture log("info");
      Ref<SysCommand> command = NewCommand(kPython, {"-S", "-c", kDescribeSelf}, {"K=v"});
      command->SetWorkingDirectory(dir.Path());
      ASSERT_TRUE(command->Invoke(false)) << command->GetLastError();
      EXPECT_EQ(callsBefore + 1, calls());
      EXPECT_EQ("0 1 2\nK=v\n" + dir.Path() + "\n", ReadToEnd(command.Get(), 1));
      EXPECT_TRUE(command->WaitForExit(InfiniteTimeDuration));
      int pid = ChildPid(command.Get());
      EXPECT_NE(std::string::npos, log.Records().find(std::string("[info] ForkExec(") + kPython +
                                                      ")  " + std::to_string(pid)))
          << log.Records();

      // Standard input and a merged standard error reach the library's child.
      Ref<SysCommand> cat = Shell("cat; echo err >&2");
      ASSERT_TRUE(cat->Invoke(true));
      ASSERT_TRUE(cat->Write("in\n"));
      cat->CloseStream(0);
      EXPECT_EQ("in\nerr\n", ReadToEnd(cat.Get(), 1));
      EXPECT_TRUE(cat->WaitForExit(InfiniteTimeDuration));
   });
}

TEST_F(HypervisorForkTest, FailuresOfTheLibrary) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::LogCapture log("error");
      Ref<SysCommand> first = NewCommand("/bin/true");
      ASSERT_TRUE(first->Invoke(false));  // loads the library
      ASSERT_TRUE(first->WaitForExit(InfiniteTimeDuration));
      void* library = dlopen(kKelvouser, RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(nullptr, library);
      // The status is a fixed base plus the errno value. The expected text below is the message
      // for EACCES, so the command must take the errno back out of the status.
      FailWith(library, 0x4b00 + EACCES);
      dlclose(library);
      Ref<SysCommand> refused = NewCommand("/bin/true");
      EXPECT_FALSE(refused->Invoke(false));
      EXPECT_EQ(
          "Resource error - Process Creation - Error: KelvouserCompat_ForkExec - Error "
          "Permission denied",
          refused->GetLastError());
      EXPECT_NE(std::string::npos,
                log.Records().find("[error] Failed to ForkExec /bin/true: Permission denied"))
          << log.Records();

      // Two stages can fail: the first path cannot be loaded at all, while libc.so.6 loads but
      // lacks the wanted symbols. Both make Invoke return false, with different messages.
      struct Case {
         std::string path;
         const char* failure;
         const char* logged;
      } cases[] = {
          {"/nonexistent/libkelvouser.so.0", "Failed to load kelvouser",
           "[error] kelvouser isn't usable: "},
          {"libc.so.6", "Failed to resolve kelvouser symbols",
           "[error] Error getting symbols from libkelvouser: "},
      };
      for (const Case& c : cases) {
         SetHypervisorForkForTest(1, c.path);
         Ref<SysCommand> command = NewCommand("/bin/true");
         EXPECT_FALSE(command->Invoke(false));
         EXPECT_EQ(c.failure, command->GetLastError());
         EXPECT_NE(std::string::npos, log.Records().find(c.logged)) << log.Records();
      }
      EXPECT_NE(std::string::npos, log.Records().find(", false, false\n")) << log.Records();
   });
}

}  // namespace
}  // namespace Fundix::System
