/* zorvex_test_capi: a test-only module with the few checks of the interpreter's C API that the
 * suite needs where the interpreter has no _testcapi (python.org's embeddable Windows package):
 * allocation failure at a chosen point (through PyMem_SetAllocator, in all three domains), and
 * two C-level callables that break the calling convention. The names and behaviour are those of
 * the same functions of _testcapi, so a test uses whichever module the interpreter has. Built
 * only with the CMake option ZORVEX_TEST_CAPI and never installed, so it never ships. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

/* Allocations are counted from set_nomemory on; those numbered start+1 .. stop fail (every one
 * from start+1 on when stop is 0 or less). */
static struct {
  int installed;
  Py_ssize_t count;
  Py_ssize_t start;
  Py_ssize_t stop;
  PyMemAllocatorEx raw, mem, obj;
} hooks;

static int should_fail(void) {
  hooks.count++;
  return hooks.count > hooks.start && (hooks.stop <= 0 || hooks.count <= hooks.stop);
}

static void* hook_malloc(void* ctx, size_t size) {
  PyMemAllocatorEx* next = (PyMemAllocatorEx*)ctx;
  return should_fail() ? NULL : next->malloc(next->ctx, size);
}

static void* hook_calloc(void* ctx, size_t nelem, size_t elsize) {
  PyMemAllocatorEx* next = (PyMemAllocatorEx*)ctx;
  return should_fail() ? NULL : next->calloc(next->ctx, nelem, elsize);
}

static void* hook_realloc(void* ctx, void* ptr, size_t size) {
  PyMemAllocatorEx* next = (PyMemAllocatorEx*)ctx;
  return should_fail() ? NULL : next->realloc(next->ctx, ptr, size);
}

static void hook_free(void* ctx, void* ptr) {
  PyMemAllocatorEx* next = (PyMemAllocatorEx*)ctx;
  next->free(next->ctx, ptr);
}

static void install(PyMemAllocatorDomain domain, PyMemAllocatorEx* next) {
  PyMemAllocatorEx hook = {next, hook_malloc, hook_calloc, hook_realloc, hook_free};
  PyMem_GetAllocator(domain, next);
  PyMem_SetAllocator(domain, &hook);
}

static void remove_hooks(void) {
  if (!hooks.installed) return;
  hooks.installed = 0;
  PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &hooks.raw);
  PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &hooks.mem);
  PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &hooks.obj);
}

static PyObject* set_nomemory(PyObject* self, PyObject* args) {
  (void)self;
  int start = 0;
  int stop = 0;
  if (!PyArg_ParseTuple(args, "i|i:set_nomemory", &start, &stop)) return NULL;
  remove_hooks();
  hooks.count = 0;
  hooks.start = start;
  hooks.stop = stop;
  install(PYMEM_DOMAIN_RAW, &hooks.raw);
  install(PYMEM_DOMAIN_MEM, &hooks.mem);
  install(PYMEM_DOMAIN_OBJ, &hooks.obj);
  hooks.installed = 1;
  Py_RETURN_NONE;
}

static PyObject* remove_mem_hooks(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  remove_hooks();
  Py_RETURN_NONE;
}

static PyObject* return_null_without_error(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  return NULL;
}

static PyObject* return_result_with_error(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  PyErr_SetNone(PyExc_ValueError);
  Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"set_nomemory", set_nomemory, METH_VARARGS, NULL},
    {"remove_mem_hooks", remove_mem_hooks, METH_NOARGS, NULL},
    {"return_null_without_error", return_null_without_error, METH_NOARGS, NULL},
    {"return_result_with_error", return_result_with_error, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "zorvex_test_capi",
    .m_doc = NULL,
    .m_size = -1,
    .m_methods = methods,
    .m_slots = NULL,
    .m_traverse = NULL,
    .m_clear = NULL,
    .m_free = NULL,
};

PyMODINIT_FUNC PyInit_zorvex_test_capi(void) { return PyModule_Create(&module); }
