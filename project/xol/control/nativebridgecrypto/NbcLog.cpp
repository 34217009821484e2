/*
 * Writes a function's entry line at construction and its exit line at destruction, whichever path
 * leaves it.
 */
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

NbcTraceScope::NbcTraceScope(const char* name) : name_(name ? name : "") {
    NBC_LOG(Nbc::kLogTrace, "%s -->\n", name_.c_str());
}

NbcTraceScope::~NbcTraceScope() { NBC_LOG(Nbc::kLogTrace, "%s <--\n", name_.c_str()); }
