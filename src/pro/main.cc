// Glimmerfold Pro: the program with the Pro extension.
#include "app/app.h"
#include "pro/extension.h"

int main(int argc, char** argv) { return app::Main(pro::Edition(), argc, argv); }
