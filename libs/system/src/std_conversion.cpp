// SPDX-License-Identifier: MIT (see LICENSE)
// The conversion of korvo error codes to the standard library's, through one std::error_category
// adaptor per korvo category.
#include <korvo/system/error_code.hpp>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace korvo {
namespace system {

namespace {

// A std::error_category that stands for one korvo category. (Inside it, the bare name
// error_category is its std base.)
class std_adaptor final : public std::error_category {
public:
    explicit std_adaptor(const system::error_category& cat) noexcept : m_cat(cat) {}

    const system::error_category& korvo_category() const noexcept { return m_cat; }

    const char* name() const noexcept override { return m_cat.name(); }
    std::string message(int ev) const override { return m_cat.message(ev); }
    std::error_condition default_error_condition(int ev) const noexcept override;
    bool equivalent(int code, const std::error_condition& condition) const noexcept override;
    bool equivalent(const std::error_code& code, int condition) const noexcept override;

private:
    const system::error_category& m_cat;
};

// The adaptors of the generic and the system category live in storage that is never destroyed,
// so a code converted before exit stays usable in the destructors of other static objects.
union lasting_adaptor {
    explicit lasting_adaptor(const error_category& cat) noexcept : adaptor(cat) {}
    // NOLINTNEXTLINE(modernize-use-equals-default): defaulted, it would be deleted
    ~lasting_adaptor() {}
    std_adaptor adaptor;
};

const std_adaptor& generic_adaptor() noexcept {
    static lasting_adaptor instance(generic_category());
    return instance.adaptor;
}

const std_adaptor& system_adaptor() noexcept {
    static lasting_adaptor instance(system_category());
    return instance.adaptor;
}

// The adaptors of every other category, newest first. Nodes are only ever pushed, with a
// compare-and-swap, and never freed: a reader walks the list without a lock.
struct adaptor_node {
    adaptor_node(const error_category& cat, const adaptor_node* older) noexcept
        : adaptor(cat), next(older) {}
    std_adaptor adaptor;
    const adaptor_node* next;
};

std::atomic<const adaptor_node*> other_adaptors{nullptr};

// The adaptor of a category equal to `cat` among the nodes from `first` up to `last`.
const std_adaptor* find_adaptor(const adaptor_node* first, const adaptor_node* last,
                                const error_category& cat) noexcept {
    for (const adaptor_node* node = first; node != last; node = node->next)
        if (node->adaptor.korvo_category() == cat)
            return &node->adaptor;
    return nullptr;
}

const std_adaptor& adaptor_for(const error_category& cat) {
    // By identity: a second instance of these two categories shares their adaptor.
    if (cat == system_category())
        return system_adaptor();
    if (cat == generic_category())
        return generic_adaptor();
    const adaptor_node* seen = other_adaptors.load(std::memory_order_acquire);
    if (const std_adaptor* found = find_adaptor(seen, nullptr, cat))
        return *found;
    std::unique_ptr<adaptor_node> made(new adaptor_node(cat, seen));
    // On failure made->next is the new head: look through the nodes pushed meanwhile, since
    // another thread may have made this category's adaptor first.
    while (!other_adaptors.compare_exchange_weak(made->next, made.get(), std::memory_order_release,
                                                 std::memory_order_acquire)) {
        if (const std_adaptor* found = find_adaptor(made->next, seen, cat))
            return *found;
        seen = made->next;
    }
    return made.release()->adaptor;
}

// The korvo category that a std category stands for: an adaptor's own, or the generic category
// for std::generic_category() (where to_std puts generic conditions); null for any other.
const error_category* korvo_category_of(const std::error_category& cat) noexcept {
    if (const auto* adaptor = dynamic_cast<const std_adaptor*>(&cat))
        return &adaptor->korvo_category();
    if (cat == std::generic_category())
        return &generic_category();
    return nullptr;
}

std::error_condition std_adaptor::default_error_condition(int ev) const noexcept {
    const error_condition condition = m_cat.default_error_condition(ev);
    try {
        return to_std(condition);
    } catch (...) {
        // The condition is in a third category whose adaptor could not be allocated.
        return std::error_category::default_error_condition(ev);
    }
}

// Both equivalent() answer as korvo's comparison of the same code and condition does.
bool std_adaptor::equivalent(int code, const std::error_condition& condition) const noexcept {
    const system::error_category* cat = korvo_category_of(condition.category());
    if (!cat)
        return std::error_category::equivalent(code, condition);
    return error_code(code, m_cat) == error_condition(condition.value(), *cat);
}

bool std_adaptor::equivalent(const std::error_code& code, int condition) const noexcept {
    const system::error_category* cat = korvo_category_of(code.category());
    if (!cat)
        return std::error_category::equivalent(code, condition);
    return error_code(code.value(), *cat) == error_condition(condition, m_cat);
}

} // namespace

std::error_code to_std(const error_code& code) {
    return std::error_code(code.value(), adaptor_for(code.category()));
}

std::error_condition to_std(const error_condition& condition) {
    if (condition.category() == generic_category())
        return std::error_condition(condition.value(), std::generic_category());
    return std::error_condition(condition.value(), adaptor_for(condition.category()));
}

} // namespace system
} // namespace korvo
