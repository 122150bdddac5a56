// Path-level file functions of the procedural libraries: the user's private
// temporary directory and temporary files, listing, full paths, capacity and
// free space, deletion, replacement, rotation of numbered copies, copying and
// moving, directory creation and recursive deletion. Paths are Unicode
// strings; "new" results are the caller's to free. Failures a user should see
// are appended to the calling thread's pending messages (msg.h).
#pragma once

#include <cstdint>
#include <sys/types.h>

struct FileIODescriptor;

enum FileDataType {
   FILE_TYPE_REGULAR = 0,
   FILE_TYPE_DIRECTORY = 1,
   FILE_TYPE_BLOCKDEVICE = 2,
   FILE_TYPE_CHARDEVICE = 3,
   FILE_TYPE_SYMLINK = 4,
   FILE_TYPE_UNCERTAIN = 7,
};

struct FileData {
   int64_t fileAccessTime;
   int64_t fileCreationTime;  // the change time on this platform
   int64_t fileModificationTime;
   int64_t fileSize;
   int32_t fileType;
   uint32_t fileMode;
   uid_t fileOwner;
   gid_t fileGroup;
};

// stat of path into data; 0 or an errno value.
int FileAttributes(const char* path, FileData* data);

// The user's private temporary directory (new), created with mode 0700
// when needed; useConfiguration consults the "tmpDirectory" preference.
char* File_GetSafeTmpDir(bool useConfiguration);

typedef char* FileMakeTempNameFunc(uint32_t number, void* data);
// A new file (0600, exclusive, read-write: its descriptor) or directory
// (0700: 0) under a generated name in directory; -1 with errno on failure.
int FileMakeTempEx2(const char* directory, bool createTempFile, FileMakeTempNameFunc* nameFunc,
                    void* data, char** presult);
// A file named prefix followed by a decimal number.
int File_MakeTempEx(const char* directory, const char* prefix, char** presult);
// No tag: "tamsic<n>" in the safe temporary directory; a full path: its
// directory and base name; any other tag: that prefix in the safe directory.
int File_MakeTemp(const char* tag, char** presult);

char* File_Cwd(const char* drive);
char* File_FullPath(const char* path);
char* FileCollapseSlashes(const char* path);
bool File_IsFullPath(const char* path);
void File_SplitName(const char* path, char** volume, char** directory, char** base);
// As File_SplitName without the trailing "/" of the directory.
void File_GetPathName(const char* path, char** directory, char** base);
// Replaces *path by its directory ("/" when that is empty); nonzero and no
// change for "/".
int FileStripLastComponent(char** path);

bool File_IsDirectory(const char* path);
bool File_IsSymLink(const char* path);
bool File_Exists(const char* path);
int64_t File_GetModTime(const char* path);
int64_t File_GetSize(const char* path);
int64_t File_GetCapacity(const char* path);
int64_t File_GetFreeSpace(const char* path, bool doNotAscend);
// Entries without "." and ".." (names: a new array of new strings); -1 with
// errno on failure.
int File_ListDirectory(const char* path, char*** names);

// Deletes path; with handleLink a symbolic link's target goes first. 0 or
// an errno value.
int FileDeletion(const char* path, bool handleLink);
// Deletes a file; a symbolic link is deleted together with its target.
// 0 or -1.
int File_Unlink(const char* path);
// As File_Unlink; a missing file counts as deleted.
int File_UnlinkIfExists(const char* path);

// mkdir; 0 or an errno value.
int File_CreateDirectoryEx(const char* path, int mode);
bool File_CreateDirectory(const char* path);
// topmost (may be null) receives the first directory created (new) or null.
bool File_CreateDirectoryHierarchy(const char* path, char** topmost);
bool File_DeleteEmptyDirectory(const char* path);
bool File_DeleteDirectoryTree(const char* path);
int FileRemoveDirectory(const char* path);
// rename; 0 or an errno value.
int FileRename(const char* fromPath, const char* toPath);
int FileRenameRetry(const char* fromPath, const char* toPath, uint32_t attempts);
// Gives newFile the permissions of oldFile and renames it over oldFile;
// true with errno 0 on success.
bool File_Replace(const char* oldFile, const char* newFile);
// Keeps numbered copies of path: renumber false shifts stem-0.ext ..
// stem-(n-1).ext up by one and renames path to stem-0.ext; renumber true
// renames path to the next free highest number and keeps the newest n.
// newFileName (may be null) receives the new name (new) or null.
void File_Rotate(const char* path, int n, bool renumber, char** newFileName);

bool File_CopyFromFdToFd(FileIODescriptor* source, FileIODescriptor* destination);
bool File_CopyFromFdToName(FileIODescriptor* source, const char* destination, bool overwrite);
bool File_Copy(const char* source, const char* destination, bool overwrite);
// rename, else copy (overwriting) and delete the source; errno 0 on success.
bool File_Move(const char* from, const char* to, bool* renamed);

uint32_t FileSimpleRandom(void);
// Sleeps between the two (milliseconds); the time slept.
uint32_t FileSleeper(uint32_t minSleepTimeMsec, uint32_t maxSleepTimeMsec);
bool File_HasMandatoryLocking(const char* path);
