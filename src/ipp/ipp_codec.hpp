#pragma once

// The IPP wire form in both directions: encode (ipp_encode.hpp) writes through libcups, decode
// (ipp_decode.hpp) reads with our own bounded reader.

#include "ipp/ipp_decode.hpp"
#include "ipp/ipp_encode.hpp"
