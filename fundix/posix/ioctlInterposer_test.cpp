// The program's ioctl stands in front of the C library's and emulates
// FIONBIO where a descriptor's driver answers ENOTTY. Linux itself handles
// FIONBIO for every descriptor, so a seccomp filter on one thread makes the
// kernel answer ENOTTY to it there.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <thread>

namespace {

struct Outcome {
   int result = 0;
   int error = 0;
};

Outcome Ioctl(int fd, unsigned long request, void* argument) {
   errno = 0;
   Outcome o;
   o.result = ioctl(fd, request, argument);
   o.error = o.result == -1 ? errno : 0;
   return o;
}

bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Makes the kernel refuse FIONBIO with ENOTTY on the calling thread only.
bool RefuseFionbioOnThisThread() {
#if defined(__x86_64__)
   struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FIONBIO, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOTTY & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
   };
   struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                filter};
   return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
   return false;
#endif
}

TEST(IoctlInterposerTest, EmulatesFionbioWhereTheDriverRefusesIt) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "sanitizer builds leave the interposer out";
#endif
   // The program's definition is the one every caller finds.
   EXPECT_NE(dlsym(RTLD_DEFAULT, "ioctl"), dlsym(RTLD_NEXT, "ioctl"));

   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   int closed[2];
   ASSERT_EQ(0, pipe(closed));
   close(closed[0]);
   close(closed[1]);

   int on = 1;
   int off = 0;
   struct termios terminal;
   bool filtered = false;
   Outcome raw, setOn, setOff, otherRequest, closedFd, nullArgument;
   bool afterOn = false, afterOff = true, afterOther = true;
   std::thread worker([&] {
      filtered = RefuseFionbioOnThisThread();
      if (!filtered) return;
      errno = 0;
      raw.result = static_cast<int>(syscall(SYS_ioctl, fds[0], FIONBIO, &on));
      raw.error = errno;
      setOn = Ioctl(fds[0], FIONBIO, &on);
      afterOn = IsNonBlocking(fds[0]);
      setOff = Ioctl(fds[0], FIONBIO, &off);
      afterOff = IsNonBlocking(fds[0]);
      otherRequest = Ioctl(fds[0], TCGETS, &terminal);
      afterOther = IsNonBlocking(fds[0]);
      closedFd = Ioctl(closed[0], FIONBIO, &on);
      nullArgument = Ioctl(fds[0], FIONBIO, nullptr);
   });
   worker.join();
   if (!filtered) {
      close(fds[0]);
      close(fds[1]);
      GTEST_SKIP() << "no seccomp filter on this system";
   }
   EXPECT_EQ(-1, raw.result);
   EXPECT_EQ(ENOTTY, raw.error);
   EXPECT_EQ(0, setOn.result);
   EXPECT_TRUE(afterOn);
   EXPECT_EQ(0, setOff.result);
   EXPECT_FALSE(afterOff);
   // Other requests and failed emulations keep ENOTTY.
   EXPECT_EQ(-1, otherRequest.result);
   EXPECT_EQ(ENOTTY, otherRequest.error);
   EXPECT_FALSE(afterOther);
   EXPECT_EQ(-1, closedFd.result);
   EXPECT_EQ(ENOTTY, closedFd.error);
   EXPECT_EQ(-1, nullArgument.result);
   EXPECT_EQ(ENOTTY, nullArgument.error);

   // Without the filter the C library's answers come back unchanged.
   Outcome plain = Ioctl(fds[1], FIONBIO, &on);
   EXPECT_EQ(0, plain.result);
   EXPECT_TRUE(IsNonBlocking(fds[1]));
   Outcome badFd = Ioctl(closed[0], FIONBIO, &on);
   EXPECT_EQ(-1, badFd.result);
   EXPECT_EQ(EBADF, badFd.error);
   close(fds[0]);
   close(fds[1]);
}

}  // namespace
