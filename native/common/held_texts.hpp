// The host texts a pass makes for an object array, counted against the
// running evaluation's bound. numpy's allocation hook sees the array's
// pointers only; the texts they point to are added by the pass itself, a
// running sum handed over a mebibyte at a time, so that a refusal comes
// before the rest are made and no cell costs a call into Python.
#pragma once

#include <Python.h>

#include <utility>

#include "common/integer_setting.hpp"

namespace zentrim {

// `hold(bytes)`, any callable of the pass's (the bound `hold_bytes` of the
// lifting, or the `hold` a kernel's caller handed over), may raise the
// bound's MemoryError, and may run Python code: a pass reads its cells
// afresh after `add` answers true.
template <class Hold>
class HeldTexts {
public:
    explicit HeldTexts(Hold hold) : hold_(std::move(hold)) {}

    // Counts `text`, a host text just made; true where the count was handed over.
    bool add(PyObject* text) { return add_bytes(settings::host_text_bytes(text)); }

    bool add_bytes(unsigned long long bytes) {
        made_ = made_ > ~bytes ? ~0ULL : made_ + bytes;
        if (made_ < kStep) return false;
        finish();
        return true;
    }

    // Hands over what is left; called once the texts are all made.
    void finish() {
        if (made_ == 0) return;
        const unsigned long long bytes = made_;
        made_ = 0;
        hold_(bytes);
    }

private:
    static constexpr unsigned long long kStep = 1ULL << 20;
    Hold hold_;
    unsigned long long made_ = 0;
};

}  // namespace zentrim
