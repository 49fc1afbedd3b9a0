// A runtime header that reaches up into the program around it.
#include "tool/Output.h"
