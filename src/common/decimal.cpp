#include "common/decimal.h"

namespace corvane {

char* writeDecimal(char* at, long long value, int width) {
  auto magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    *at++ = '-';
    magnitude = 0 - magnitude;
    --width;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  for (; width > count; --width) *at++ = '0';
  while (count > 0) *at++ = digits[--count];
  return at;
}

}  // namespace corvane
