/* Writes a compound file with 4096-byte sectors through libgsf, an independent writer, for the
   version-4 reading test: argv[1] is the file; the streams are the ones the test expects. */
#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-utils.h>
#include <stdio.h>
#include <stdlib.h>

static void pattern(unsigned char* b, size_t n, unsigned seed) {
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (unsigned char)(x >> 16);
  }
}

static int put(GsfOutfile* dir, const char* name, size_t size, unsigned seed) {
  GsfOutput* out = gsf_outfile_new_child(dir, name, FALSE);
  unsigned char* b = malloc(size ? size : 1);
  pattern(b, size, seed);
  int ok = out && gsf_output_write(out, size, b) && gsf_output_close(out);
  free(b);
  if (out) g_object_unref(out);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gsf_init();
  GError* err = NULL;
  GsfOutput* sink = gsf_output_stdio_new(argv[1], &err);
  if (!sink) return 1;
  GsfOutfile* root = gsf_outfile_msole_new_full(sink, 4096, 64);
  int ok = put(root, "small", 100, 1) && put(root, "large", 70000, 2);
  GsfOutfile* sub = GSF_OUTFILE(gsf_outfile_new_child(root, "sub", TRUE));
  ok = ok && sub && put(sub, "inner", 5000, 3) && put(sub, "tiny", 1, 4);
  if (sub) {
    gsf_output_close(GSF_OUTPUT(sub));
    g_object_unref(sub);
  }
  ok = ok && gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
  g_object_unref(sink);
  gsf_shutdown();
  return ok ? 0 : 1;
}
