// The category of the conversion facets' results: ok, partial, error and noconv.
#include <korvo/filesystem/path_traits.hpp>

#include <string>

namespace korvo {
namespace filesystem {

namespace {

// The results of a conversion facet, used unchanged as error values. Identity 0: codes compare
// by the address of the one instance.
class codecvt_error_cat final : public system::error_category {
public:
    codecvt_error_cat() noexcept = default;

    const char* name() const noexcept override { return "codecvt"; }

    using system::error_category::message;
    std::string message(int ev) const override {
        switch (ev) {
        case std::codecvt_base::ok:
            return "ok";
        case std::codecvt_base::partial:
            return "partial";
        case std::codecvt_base::error:
            return "error";
        case std::codecvt_base::noconv:
            return "noconv";
        default:
            return "unknown error";
        }
    }
};

} // namespace

// Trivially destructible, so never destroyed: codes may still refer to it during exit.
const system::error_category& codecvt_error_category() noexcept {
    static const codecvt_error_cat instance;
    return instance;
}

} // namespace filesystem
} // namespace korvo
