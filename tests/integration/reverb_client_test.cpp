#include "core/realtime/reverb_client.h"
