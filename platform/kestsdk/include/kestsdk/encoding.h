#pragma once
/*
 * Base64 decoding of stored texts (SSIDs of older configuration files).
 *
 * Alphabet and form: RFC 4648 standard base64 ("A"-"Z", "a"-"z", "0"-"9",
 * "+", "/"), "=" padding required so the text is a multiple of 4 characters,
 * no blanks or line breaks, and unused bits of the last group zero. Anything
 * else is refused whole, and `out` is then left untouched.
 */
#ifdef __cplusplus
extern "C" {
#endif

/*
 * Decodes `length` characters of `text` into `out`. On entry *outLength is
 * the room in `out`; on success it becomes the number of bytes written (no
 * terminator is added) and the result is 1. The result is 0 when an argument
 * is null, `length` or *outLength is negative, the text is not of the form
 * above, or the decoded bytes do not fit; *outLength is then unchanged. The
 * empty text decodes to no bytes.
 */
int KESTEncodingBase64Decode(const char* text, int length, char* out, int* outLength);

#ifdef __cplusplus
}
#endif
