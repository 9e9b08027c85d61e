// The name portability predicates.
#include <korvo/filesystem/portability.hpp>

#include <string>

namespace korvo {
namespace filesystem {

namespace {

// The control characters 0x01 to 0x1F and the punctuation Windows refuses in a name. The set
// below is built from the whole array, its terminating NUL included, so NUL is a member too.
const char invalid_chars[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
                             "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F"
                             "<>:\"/\\|";

const std::string windows_invalid_chars(invalid_chars, sizeof(invalid_chars));

const std::string valid_posix("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");

bool is_dot_or_dot_dot(const std::string& name) noexcept {
    return name.compare(".") == 0 || name.compare("..") == 0;
}

} // namespace

bool native(const std::string& name) {
    return !name.empty() && name[0] != ' ' && name.find('/') == std::string::npos;
}

bool portable_posix_name(const std::string& name) {
    return !name.empty() && name.find_first_not_of(valid_posix) == std::string::npos;
}

bool windows_name(const std::string& name) {
    return !name.empty() && name[0] != ' ' &&
           name.find_first_of(windows_invalid_chars) == std::string::npos &&
           name[name.size() - 1] != ' ' &&
           (name[name.size() - 1] != '.' || name.size() == 1 || name.compare("..") == 0);
}

bool portable_name(const std::string& name) {
    return !name.empty() &&
           (is_dot_or_dot_dot(name) ||
            (windows_name(name) && portable_posix_name(name) && name[0] != '.' && name[0] != '-'));
}

bool portable_directory_name(const std::string& name) {
    return is_dot_or_dot_dot(name) || (portable_name(name) && name.find('.') == std::string::npos);
}

bool portable_file_name(const std::string& name) {
    if (!portable_name(name) || is_dot_or_dot_dot(name))
        return false;
    std::string::size_type pos = name.find('.');
    // At most one period, followed by at most three characters.
    return pos == std::string::npos ||
           (name.find('.', pos + 1) == std::string::npos && name.size() < pos + 5);
}

} // namespace filesystem
} // namespace korvo
