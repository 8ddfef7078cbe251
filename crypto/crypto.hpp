// Everything of the end-to-end scheme in one include.
#pragma once

#include "crypto/bytes.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "crypto/gcm.hpp"
#include "crypto/hash.hpp"
#include "crypto/identity.hpp"
#include "crypto/records.hpp"
#include "crypto/text.hpp"
