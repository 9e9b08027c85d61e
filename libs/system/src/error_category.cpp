// SPDX-License-Identifier: MIT (see LICENSE)
// The base behaviours of error_category and the generic and system categories.
#include <korvo/system/error_code.hpp>

#include <cstring>

namespace korvo {
namespace system {

// The fallback mapping keeps the value and pairs it with this same category. A category whose
// values have portable counterparts overrides this, as the system category does below.
error_condition error_category::default_error_condition(int ev) const noexcept {
    return error_condition(ev, *this);
}

// Goes through the virtual default_error_condition(), so a category that overrides only that
// mapping also changes what its codes match here.
bool error_category::equivalent(int code, const error_condition& condition) const noexcept {
    return default_error_condition(code) == condition;
}

// The opposite direction: here this category is the condition's. No mapping is applied, so a code
// from another category does not match even with the same number.
bool error_category::equivalent(const error_code& code, int condition) const noexcept {
    return *this == code.category() && code.value() == condition;
}

namespace {

// Copies at most len - 1 characters of text into buffer, zero-filling the rest.
void copy_message(const char* text, char* buffer, std::size_t len) noexcept {
    // len must be at least 1: with 0, len - 1 would wrap to the largest size_t. Both callers
    // return early for that length.
    std::strncpy(buffer, text, len - 1);
    // strncpy writes no terminator when the text fills the whole count: with len 4 and "abcdef" it
    // stores "abc", and this line ends it.
    buffer[len - 1] = '\0';
}

} // namespace

// Callers must read the message through the returned pointer, which is not the buffer when
// building the text fails.
const char* error_category::message(int ev, char* buffer, std::size_t len) const noexcept {
    if (len == 0)
        return buffer;
    // One byte has room for the terminator alone, so the message is not built at all.
    if (len == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    // The string overload is virtual and may allocate, and an exception leaving this noexcept
    // function would end the process.
    try {
        std::string text = message(ev);
        copy_message(text.c_str(), buffer, len);
        return buffer;
    } catch (...) {
        // Only building the string can throw, and that comes before the copy, so the buffer is
        // still untouched here.
        return "Message text unavailable";
    }
}

namespace detail {

namespace {

// The values of the portable error numbers, in the order errc declares them.
const int generic_values[] = {
    errc::success,
    errc::address_family_not_supported,
    errc::address_in_use,
    errc::address_not_available,
    errc::already_connected,
    errc::argument_list_too_long,
    errc::argument_out_of_domain,
    errc::bad_address,
    errc::bad_file_descriptor,
    errc::bad_message,
    errc::broken_pipe,
    errc::connection_aborted,
    errc::connection_already_in_progress,
    errc::connection_refused,
    errc::connection_reset,
    errc::cross_device_link,
    errc::destination_address_required,
    errc::device_or_resource_busy,
    errc::directory_not_empty,
    errc::executable_format_error,
    errc::file_exists,
    errc::file_too_large,
    errc::filename_too_long,
    errc::function_not_supported,
    errc::host_unreachable,
    errc::identifier_removed,
    errc::illegal_byte_sequence,
    errc::inappropriate_io_control_operation,
    errc::interrupted,
    errc::invalid_argument,
    errc::invalid_seek,
    errc::io_error,
    errc::is_a_directory,
    errc::message_size,
    errc::network_down,
    errc::network_reset,
    errc::network_unreachable,
    errc::no_buffer_space,
    errc::no_child_process,
    errc::no_link,
    errc::no_lock_available,
    errc::no_message_available,
    errc::no_message,
    errc::no_protocol_option,
    errc::no_space_on_device,
    errc::no_stream_resources,
    errc::no_such_device_or_address,
    errc::no_such_device,
    errc::no_such_file_or_directory,
    errc::no_such_process,
    errc::not_a_directory,
    errc::not_a_socket,
    errc::not_a_stream,
    errc::not_connected,
    errc::not_enough_memory,
    errc::not_supported,
    errc::operation_canceled,
    errc::operation_in_progress,
    errc::operation_not_permitted,
    errc::operation_not_supported,
    errc::operation_would_block,
    errc::owner_dead,
    errc::permission_denied,
    errc::protocol_error,
    errc::protocol_not_supported,
    errc::read_only_file_system,
    errc::resource_deadlock_would_occur,
    errc::resource_unavailable_try_again,
    errc::result_out_of_range,
    errc::state_not_recoverable,
    errc::stream_timeout,
    errc::text_file_busy,
    errc::timed_out,
    errc::too_many_files_open_in_system,
    errc::too_many_files_open,
    errc::too_many_links,
    errc::too_many_symbolic_link_levels,
    errc::value_too_large,
    errc::wrong_protocol_type,
};

// Catches an entry added or dropped, but not one replaced by a wrong constant.
static_assert(sizeof(generic_values) / sizeof(generic_values[0]) == 79, "0 and 78 constants");

std::string generic_error_category_message(int ev) {
    const char* text = std::strerror(ev);
    return text ? text : "Unknown error";
}

// Works from the C string directly, without a std::string, so it needs no try block.
const char* generic_error_category_message(int ev, char* buffer, std::size_t len) noexcept {
    if (len == 0)
        return buffer;
    if (len == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    const char* text = std::strerror(ev);
    if (!text)
        return "Unknown error";
    copy_message(text, buffer, len);
    return buffer;
}

} // namespace

// A linear search, so the table's order does not matter and constants sharing a number do no harm.
// 0 counts as generic through errc::success.
bool is_generic_value(int ev) noexcept {
    for (int v : generic_values)
        if (v == ev)
            return true;
    return false;
}

// Keeps the inherited default_error_condition(), so its codes map to conditions of this same
// category.
class generic_error_category final : public error_category {
public:
    constexpr generic_error_category() noexcept : error_category(0xB2AB117A257EDF0DULL) {}
    const char* name() const noexcept override { return "generic"; }
    std::string message(int ev) const override { return generic_error_category_message(ev); }
    const char* message(int ev, char* buffer, std::size_t len) const noexcept override {
        return generic_error_category_message(ev, buffer, len);
    }
};

class system_error_category final : public error_category {
public:
    constexpr system_error_category() noexcept : error_category(0x8FAFD21E25C5E09BULL) {}
    const char* name() const noexcept override { return "system"; }
    // ENOENT, for example, is in the table and becomes a generic condition, which lets a system
    // code compare equal to a portable one. A number outside the table keeps its value in the
    // system category.
    error_condition default_error_condition(int ev) const noexcept override {
        return is_generic_value(ev) ? error_condition(ev, generic_category())
                                    : error_condition(ev, *this);
    }
    // The same text source as the generic category, so a number reads alike in both.
    std::string message(int ev) const override { return generic_error_category_message(ev); }
    const char* message(int ev, char* buffer, std::size_t len) const noexcept override {
        return generic_error_category_message(ev, buffer, len);
    }
};

} // namespace detail

// The instances have trivial destructors: they live until the process ends.
const error_category& generic_category() noexcept {
    // One instance per process, handed out by reference, so every caller gets the same category
    // object.
    static const detail::generic_error_category instance;
    return instance;
}

const error_category& system_category() noexcept {
    static const detail::system_error_category instance;
    return instance;
}

} // namespace system
} // namespace korvo
