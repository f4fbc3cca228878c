// irisbench: checks a camera's motorised lens iris and searches its opening and closing values.
#include <iostream>

#include "iris-test/menu.h"

int main(int argc, char** argv) { return irisbenchMain(argc, argv, std::cin); }
