// Placeholder bodies for the content, folder and password operations; each
// fails cleanly until it is built.
#include "safe/EntryManager.h"

namespace zelbrin {

// Answers each call with failure, false or a null pointer, without looking at its arguments,
// touching the database or setting an error code. A caller that reads GetErrorCode afterwards
// finds what was there before; CopyTree, for one, clears the code first and reports ErrWriteFailed
// when it is still zero.
bool CDBEntryManager::ChangePassword(const unsigned char*, int) { return false; }
bool CDBEntryManager::MoveEntry(EntryPtr, DirPtr, const std::u16string&) { return false; }
bool CDBEntryManager::ExportFile(FilePtr, const std::string&, bool) { return false; }
bool CDBEntryManager::ExportFolder(DirPtr, const std::string&) { return false; }
bool CDBEntryManager::RemoveFile(FilePtr) { return false; }
bool CDBEntryManager::RemoveFolder(DirPtr) { return false; }
FilePtr CDBEntryManager::ImportFile(DirPtr, const std::string&, const std::u16string&, ConflictMode) { return nullptr; }
bool CDBEntryManager::UpdateFileData(FilePtr, const unsigned char*, int) { return false; }
DirPtr CDBEntryManager::CreateFolder(DirPtr, const std::u16string&) { return nullptr; }
DirPtr CDBEntryManager::ImportFolder(DirPtr, const std::string&, const std::u16string&, ConflictMode) { return nullptr; }
// The length passed by reference stays as the caller left it.
bool CDBEntryManager::ReadFileData(FilePtr, unsigned char*, int&) { return false; }

}  // namespace zelbrin
