// The viewer's result codes; the exports return these and no others.
#ifndef DADAZAVA_PLUGIN_RESULT_CODES_H
#define DADAZAVA_PLUGIN_RESULT_CODES_H

constexpr int kResultSuccess = 0;
constexpr int kResultNotSupported = -1;
constexpr int kResultUnknownFormat = 2;
constexpr int kResultBrokenData = 3;
constexpr int kResultOutOfMemory = 4;
constexpr int kResultFileReadError = 6;

#endif
