#include "PeerFixture.h"
