// The race that a walk through a changing tree must survive: directories swapped for symbolic
// links to the outside, by atomic exchanges, as fast as threads go.
#ifndef KORVO_TESTS_SUPPORT_SWAPPER_HPP
#define KORVO_TESTS_SUPPORT_SWAPPER_HPP

#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvo_test {

// Makes n victim directories tree/d<v>, each with an inner directory and ten files in both
// holding `content`, and, when `links` is set, their partners tree/l<v>, links to `outside`.
// Returns the pairs (d<v>, l<v>) to swap.
inline std::vector<std::pair<std::string, std::string>>
make_victims(const std::string& tree, const std::string& outside, int n,
             const std::string& content = std::string(), bool links = true) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int v = 0; v < n; ++v) {
        const std::string d = tree + "/d" + std::to_string(v);
        make_dir(d);
        make_dir(d + "/inner");
        for (int i = 0; i < 10; ++i) {
            write_file(d + "/f" + std::to_string(i), content);
            write_file(d + "/inner/g" + std::to_string(i), content);
        }
        pairs.emplace_back(d, tree + "/l" + std::to_string(v));
        if (links)
            make_symlink(outside, pairs.back().second);
    }
    return pairs;
}

// From construction to destruction, exchanges each pair of entries over and over, with one
// thread per spare core; construction returns once a first exchange has happened.
class swapper {
public:
    explicit swapper(std::vector<std::pair<std::string, std::string>> pairs)
        : m_pairs(std::move(pairs)) {
        const int n = static_cast<int>(m_pairs.size());
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        const int threads = std::max(1, std::min(n, cores - 1));
        for (int k = 0; k < threads; ++k)
            m_pool.emplace_back([this, k, threads, n] {
                while (!m_stop.load())
                    for (int v = k; v < n; v += threads) {
                        const auto& p = m_pairs[static_cast<std::size_t>(v)];
                        if (::renameat2(AT_FDCWD, p.first.c_str(), AT_FDCWD, p.second.c_str(),
                                        RENAME_EXCHANGE) == 0)
                            m_swaps.fetch_add(1);
                    }
            });
        while (m_swaps.load() == 0) {
        }
    }
    ~swapper() {
        m_stop.store(true);
        for (std::thread& t : m_pool)
            t.join();
    }
    swapper(const swapper&) = delete;
    swapper& operator=(const swapper&) = delete;

private:
    const std::vector<std::pair<std::string, std::string>> m_pairs;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_swaps{0};
    std::vector<std::thread> m_pool;
};

} // namespace korvo_test

#endif
