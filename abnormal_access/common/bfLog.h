// The plug-in logs every message under one module name, "bruteForce".
#pragma once

#include "zentl/public/zentl.h"

#define BF_LOG_MODULE "bruteForce"
#define BF_LOG_MODULE_W W("bruteForce")

#define BF_LOG_INFO(format, ...) ZENTL_INFO(BF_LOG_MODULE, format, ##__VA_ARGS__)
#define BF_LOG_ERROR(format, ...) ZENTL_ERROR(BF_LOG_MODULE, format, ##__VA_ARGS__)
#define BF_LOG_INFO_W(format, ...) ZENTL_INFO_W(BF_LOG_MODULE_W, format, ##__VA_ARGS__)
