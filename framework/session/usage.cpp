#include "framework/session/usage.h"
