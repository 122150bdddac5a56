// Unicode strings and the encoding table.
#pragma once

// The current encoding number (-1 stands for it in arguments).
int Unicode_GetCurrentEncoding(void);
// The preferred name of an encoding number.
const char* Unicode_EncodingEnumToName(int encoding);
