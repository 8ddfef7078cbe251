// Everything of the bundle container in one include.
#pragma once

#include "bundle/disk.hpp"
#include "bundle/entry.hpp"
#include "bundle/layout.hpp"
#include "bundle/local_file.hpp"
#include "bundle/plan.hpp"
#include "bundle/reader.hpp"
#include "bundle/writer.hpp"
