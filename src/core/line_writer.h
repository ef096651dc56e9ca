// A destination for the text lines a routine reports (warnings, traces,
// iteration summaries). The caller decides where they go: the run passes the
// listing or the console (core/io.h), a test collects them, and an empty
// writer drops them. Routines that take a writer print nothing themselves.
#pragma once
#include <functional>
#include <string_view>

#include "core/fmt.h"

namespace vt {

using LineWriter = std::function<void(std::string_view)>;

// Sends every line the format produces to the writer (nothing when it is empty).
template <class... A>
void emit(const LineWriter& out, std::string_view f, const A&... a) {
  if (!out) return;
  for (const auto& l : fmtl(f, a...)) out(l);
}

}  // namespace vt
