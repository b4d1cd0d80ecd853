/*
 * Opens and reads the preference file, then has Windows edit a copy of it and compares the result
 * with the bytes read. The handle handed back in file keeps other programs from writing the file,
 * so it must stay open for as long as those bytes have to hold true. A call that fails is noted
 * before its step returns.
 */
#include "attempt.h"

#include "preference_file.h"
#include "readback_check.h"

namespace updater::win32 {

bool is_busy(DWORD error) {
  // Replacing an open or mapped file can also fail with access denied, so this set is wider than
  // the one open_and_read tests.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_USER_MAPPED_FILE;
}

Opened open_and_read(const std::string& full_path, DWORD access, Handle& file,
                     BY_HANDLE_FILE_INFORMATION& info, std::string& bytes, WriteFailure& failure) {
  file = Handle(CreateFileA(full_path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // Taken before note runs, since later calls may overwrite the thread's last error.
    const DWORD error = GetLastError();
    failure.note("CreateFileA", error);
    // A missing folder gives ERROR_PATH_NOT_FOUND instead, and ends as failed.
    if (error == ERROR_FILE_NOT_FOUND) return Opened::missing;
    // Only a conflicting share mode: access denied here is the file's own.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Opened::busy;
    return Opened::failed;
  }
  const auto refused = [&](std::string_view call, DWORD error) {
    failure.note(call, error);
    return Opened::failed;
  };
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return refused("GetFileType", ERROR_INVALID_FUNCTION);
  if (!GetFileInformationByHandle(file.get(), &info))
    return refused("GetFileInformationByHandle", GetLastError());
  // With read access alone a read-only file opens without error, so its attribute is tested.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
    return refused("dwFileAttributes", ERROR_ACCESS_DENIED);
  if (const DWORD error = read_whole_file(file.get(), MAX_FILE_SIZE, bytes); error != ERROR_SUCCESS)
    return refused("ReadFile", error);
  return Opened::read;
}

Outcome profile_write(const Copy& copy, std::string_view original, const Request& r, DWORD copy_access,
                      Handle& copy_file, std::string& written) {
  const std::string section(r.section), key(r.key), value(r.value);
  // Runs before copy_file is opened: a handle that shares only reading would block this write.
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), copy.path().c_str()))
    return failed(r.failure, "WritePrivateProfileStringA", GetLastError());
  copy_file = Handle(CreateFileA(copy.path().c_str(), copy_access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy_file) return failed(r.failure, "CreateFileA", GetLastError());
  // FlushFileBuffers needs write access, which READ_COPY lacks.
  if ((copy_access & GENERIC_WRITE) && !FlushFileBuffers(copy_file.get()))
    return failed(r.failure, "FlushFileBuffers", GetLastError());
  if (const DWORD error = read_whole_file(copy_file.get(), MAX_FILE_SIZE, written); error != ERROR_SUCCESS)
    return failed(r.failure, "ReadFile", error);
  if (!written_as_expected(original, written, r.section, r.key, r.value))
    return failed(r.failure, "written_as_expected", ERROR_INVALID_DATA);
  return Outcome::done;
}

}  // namespace updater::win32
