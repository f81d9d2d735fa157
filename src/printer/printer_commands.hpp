// The printing commands the bridge answers.
#pragma once

#include "printer/pdf_print.hpp"
#include "printer/spooler.hpp"
