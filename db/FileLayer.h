// What the engine's file layers over another one share: the start of their
// files, and a method table whose every call goes to the file below.
#pragma once

#include <sqlite3.h>

// The start of every file a layer opens: what the engine sees, then the
// file below, opened by the layer.
struct LayerFile {
    sqlite3_file base;
    sqlite3_file* below = nullptr;
};

// The version (1 to 3) of the method table of the file below.
int MethodsVersion(const sqlite3_file* below);

// A method table of `version` whose every call goes straight to the file
// below; a layer then sets the calls it handles itself.
sqlite3_io_methods PassThroughMethods(int version);
