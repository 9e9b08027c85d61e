// SPDX-License-Identifier: MIT (see LICENSE)
// The bitwise operators of the library's option sets, written once for every enumeration that
// declares itself a bit set by specialising detail::bitmask.
#ifndef KORVO_FILESYSTEM_DETAIL_BITMASK_HPP
#define KORVO_FILESYSTEM_DETAIL_BITMASK_HPP

#include <type_traits>

namespace korvo {
namespace filesystem {
namespace detail {

/// True for the enumerations that take the bit-set operators below.
template <class E>
struct bitmask : std::false_type {};

/// E where E is a bit set, else no type (the operators then do not exist for E).
template <class E>
using if_bitmask = std::enable_if_t<bitmask<E>::value, E>;

/// The underlying value of an option set.
template <class E>
constexpr std::underlying_type_t<E> bits(E e) noexcept {
    return static_cast<std::underlying_type_t<E>>(e);
}

} // namespace detail

/// The bitwise operations of an option set, on its underlying unsigned value.
///@{
template <class E>
constexpr detail::if_bitmask<E> operator|(E lhs, E rhs) noexcept {
    return static_cast<E>(detail::bits(lhs) | detail::bits(rhs));
}
template <class E>
constexpr detail::if_bitmask<E> operator&(E lhs, E rhs) noexcept {
    return static_cast<E>(detail::bits(lhs) & detail::bits(rhs));
}
template <class E>
constexpr detail::if_bitmask<E> operator^(E lhs, E rhs) noexcept {
    return static_cast<E>(detail::bits(lhs) ^ detail::bits(rhs));
}
template <class E>
constexpr detail::if_bitmask<E> operator~(E e) noexcept {
    return static_cast<E>(~detail::bits(e));
}
template <class E>
constexpr detail::if_bitmask<E>& operator|=(E& lhs, E rhs) noexcept {
    return lhs = lhs | rhs;
}
template <class E>
constexpr detail::if_bitmask<E>& operator&=(E& lhs, E rhs) noexcept {
    return lhs = lhs & rhs;
}
template <class E>
constexpr detail::if_bitmask<E>& operator^=(E& lhs, E rhs) noexcept {
    return lhs = lhs ^ rhs;
}
///@}

} // namespace filesystem
} // namespace korvo

#endif
