// Names found in system traces.
#include "traces/trace_names.h"

namespace kestrel {

std::string trace_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

}  // namespace kestrel
