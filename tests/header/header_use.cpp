// The same uses of the public header, compiled as C++.
#include "header_use.c"
