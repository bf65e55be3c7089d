#include "platform/QvntError.h"
