// The host's small shared helpers in one include.
#pragma once

#include "host/util/local_addr.hpp"
#include "host/util/paths.hpp"
#include "host/util/random_id.hpp"
#include "host/util/ranges.hpp"
#include "host/util/version.hpp"
