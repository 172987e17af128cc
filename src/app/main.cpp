#include "app/fernquill_app.h"

int main(int argc, char** argv) {
  fernquill::CFernquillApp app(argc, argv);
  return app.InitInstance();
}
