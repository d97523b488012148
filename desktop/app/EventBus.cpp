#include "desktop/app/EventBus.h"
