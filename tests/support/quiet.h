// Diagnostics for calls whose messages a test does not look at.
#pragma once

#include "format/diagnostics.h"

// Drops every message; it holds no state, so one serves every test.
inline Diagnostics& quiet() {
    static SilentDiagnostics diag;
    return diag;
}
