#include "app/resources.h"

#include <QtGlobal>

static void InitQrc() { Q_INIT_RESOURCE(fernquill); }

namespace fernquill {

void InitResources() {
  static const bool done = (InitQrc(), true);
  (void)done;
}

}  // namespace fernquill
