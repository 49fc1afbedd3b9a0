// An include that points up, for the check of the layer rule.
#include "driver/Vantrell.h"
