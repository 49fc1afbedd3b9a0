// Placeholder until this room is built.
#include "driver/Vantrell.h"
ComRequest *Vantrell::ComCommunication() { return nullptr; }
