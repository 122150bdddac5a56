// Files and temporary directories.
#pragma once

// Keeps numbered copies of path (stem-0.ext newest); see the file module.
void File_Rotate(const char* path, int n, bool noRename, char** newFileName);
