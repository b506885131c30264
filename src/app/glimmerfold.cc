// The Free edition: the program with no extension.
#include "app/app.h"

int main(int argc, char** argv) { return app::Main(edition::Edition{"Free", nullptr, ""}, argc, argv); }
