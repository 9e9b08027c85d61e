// SPDX-License-Identifier: MIT (see LICENSE)
// Every short text over an alphabet, for the lexical tests that compare a fast path with a
// reference on all of them.
#ifndef KORVO_TESTS_SUPPORT_TEXTS_HPP
#define KORVO_TESTS_SUPPORT_TEXTS_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace korvo_test {

// Texts of up to `length` characters over `alphabet`, the empty one first.
inline std::vector<std::string> all_texts(const std::string& alphabet, std::size_t length) {
    std::vector<std::string> texts{""};
    for (std::size_t from = 0; texts.back().size() < length;) {
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i)
            for (char c : alphabet)
                texts.push_back(texts[i] + c);
        from = to;
    }
    return texts;
}

} // namespace korvo_test

#endif
