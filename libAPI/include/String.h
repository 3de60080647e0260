/*
 * String.h - scanning texts with a cursor over character sets, cutting
 * words and delimited parts, stripping either end, bounded copies into
 * fixed buffers, and case handling with process-wide modes.
 *
 * Text results lie in static buffers of STRING_BUFFER_SIZE bytes, one per
 * returning function, overwritten by its next call.  Failures: null or 0
 * with errno 2 (nothing found, run too long) or 7 (text too long).
 */
#ifndef VOG_STRING_H
#define VOG_STRING_H

#define STRING_BUFFER_SIZE 4097
#define STRING_WHITE " \t\n"

/* Scanners: text, cursor (index into text), character set. */
int String_SkipTo(const char *text, unsigned *cursor, const char *set);
int String_SkipWhile(const char *text, unsigned *cursor, const char *set);
int String_SkipWhite(const char *text, unsigned *cursor);
int String_SkipColor(const char *text, unsigned *cursor);
const char *String_GetTo(const char *text, unsigned *cursor, const char *set);
const char *String_GetWhile(const char *text, unsigned *cursor, const char *set);
const char *String_GetWhite(const char *text, unsigned *cursor);
const char *String_GetColor(const char *text, unsigned *cursor);
const char *String_GetRest(const char *text, unsigned *cursor);
const char *String_GetWord(const char *text, unsigned *cursor);

/* Strippers of a whole text. */
const char *String_StripToBackwards(const char *text, const char *set);
const char *String_StripWhileBackwards(const char *text, const char *set);
const char *String_StripToForwards(const char *text, const char *set);
const char *String_StripWhileForwards(const char *text, const char *set);
const char *String_StripWhiteBackwards(const char *text);
const char *String_StripColorBackwards(const char *text);
const char *String_StripWhiteForwards(const char *text);
const char *String_StripColorForwards(const char *text);

/* Other operations. */
char String_GetCharacterLast(const char *text);
char *String_Assign(char *dst, const char *src, unsigned size);
char *String_Add(char *dst, const char *src, unsigned size);
int String_SetModeComparison(int mode);
int String_GetModeComparison(void);
int String_IsEqualMode(const char *a, const char *b, int mode);
int String_IsEqual(const char *a, const char *b);
int String_ToUpperWI(char *text);
int String_ToLowerWI(char *text);
int String_ToNoWhitespaceWI(char *text);
int String_SetCaseMode(int mode);
int String_GetCaseMode(void);
int String_ToNormalWI(char *text);
int String_ToNormalModeWI(char *text, int mode);
int String_GetPartId(const char *text, const char *delimiters, int id, char *buffer, unsigned size);
int String_GetPartRange(const char *text, const char *delimiters, int from, int to,
                        char *buffer, unsigned size);

#endif
