#pragma once
// picojson with exact 64-bit integers. Every user of picojson must include it through this header so that
// picojson::value has one layout in the whole program.
#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>
