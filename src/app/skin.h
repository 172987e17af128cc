// The look of the window: attached when the main dialog starts, detached after it closes. The
// program behaves the same whether or not it changes anything.
#pragma once

namespace fernquill {
int SkinH_Attach();
int SkinH_Detach();
}  // namespace fernquill
