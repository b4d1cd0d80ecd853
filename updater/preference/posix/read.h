// Reading one value of the POSIX preference file: the file is opened and its
// bytes read by the rules of ini_text.h, mapped (MappedFile, its pages read
// as the rules reach them) or, for a file of at most COPIED_FILE_SIZE bytes,
// copied into memory, a copy that small being cheaper. It must be a regular
// file of at most MAX_FILE_SIZE bytes, or it reads as having no value. A file
// that another program cuts while it is mapped reads as no value too. A file
// system that cannot map files gets the file copied instead.
#pragma once

#include <string>
#include <string_view>

namespace updater::posix {

// The value of key in section, the whole value (no length limit); empty when
// the file cannot be read, and when it is UTF-16 text (text_encoding.h), which
// then sets *utf16 when it is given. May throw std::bad_alloc.
std::string read_file_value(const std::string& path, std::string_view section, std::string_view key,
                            bool* utf16 = nullptr);

}  // namespace updater::posix
