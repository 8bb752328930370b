// printf-style format checking for functions that take a format. On
// Windows the C runtime used here prints with mingw-w64's C99 printf (%zu,
// %llu), whose formats GCC knows as gnu_printf; its plain "printf" there
// means msvcrt's older formats.
#pragma once

#ifdef __MINGW32__
#define PSXPACK_PRINTF(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define PSXPACK_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif
