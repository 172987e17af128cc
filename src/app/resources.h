// The icons live in a resource file compiled into the static GUI library; it has to be
// registered by hand, or the linker may leave it out.
#pragma once

namespace fernquill {
void InitResources();
}  // namespace fernquill
