// The test edition: the real program with an extension that implements
// every edition hook (extension.h; its flags are in tests/README.md). It is
// built for the tests only and never linked into glimmerfold.
#include <memory>

#include "app/app.h"
#include "testext/extension.h"

int main(int argc, char** argv) {
  return app::Main(edition::Edition{"Test", std::make_shared<testext::TestExtension>(), ""}, argc, argv);
}
