// The binding toolkit against a running interpreter: garbage collection of
// payloads that hold Python references, the release of references dropped
// on threads without the lock, and the entry wrapper's exception guard.
#include <Python.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "py/toolkit/boxed.hpp"
#include "py/toolkit/deferred_release.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/ref.hpp"
#include "util/foreign_ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

class Interpreter : public testing::Environment {
 public:
  void SetUp() override {
    Py_InitializeEx(0);
    install_deferred_release();
    ASSERT_TRUE(init_internal_failure());
    module_ = PyModule_New("toolkit_test");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { Py_XDECREF(module_); }

  static PyObject* module() { return module_; }

 private:
  static inline PyObject* module_ = nullptr;
};

const auto* const interpreter = testing::AddGlobalTestEnvironment(new Interpreter);

// A payload that holds a Python object, as predicates hold callables.
struct Holder {
  Ref object;
  ForeignRef foreign;
  bool owner = true;  // false once moved from
  static inline int destroyed = 0;

  Holder() = default;
  Holder(Holder&& other) noexcept
      : object(std::move(other.object)),
        foreign(std::move(other.foreign)),
        owner(std::exchange(other.owner, false)) {}
  ~Holder() { destroyed += owner; }

  template <class Visit>
  int visit_references(Visit&& visit) {
    return visit_each(visit, object, foreign);
  }
};

PyTypeObject* holder_type() {
  static PyTypeObject* type = add_boxed_class<Holder>(Interpreter::module(), "Holder", {});
  return type;
}

void collect() {
  Ref gc = Ref::steal(PyImport_ImportModule("gc"));
  Ref done = Ref::steal(PyObject_CallMethod(gc.get(), "collect", nullptr));
  ASSERT_TRUE(done);
}

// A list holding `holder`, and so a cycle once the holder holds the list.
Ref list_around(PyObject* holder) {
  Ref list = Ref::steal(PyList_New(0));
  PyList_Append(list.get(), holder);
  return list;
}

TEST(GarbageCollection, CyclesThroughAReferenceAreCollected) {
  LockHeld held;
  ASSERT_NE(holder_type(), nullptr);
  EXPECT_TRUE(PyType_IS_GC(holder_type()));
  const int before = Holder::destroyed;
  {
    Ref holder = Ref::steal(box(holder_type(), Holder{}));
    ASSERT_TRUE(holder);
    payload<Holder>(holder.get()).object = list_around(holder.get());
  }
  EXPECT_EQ(Holder::destroyed, before);  // kept alive by the cycle alone
  collect();
  EXPECT_EQ(Holder::destroyed, before + 1);
}

TEST(GarbageCollection, CyclesThroughASoleForeignReferenceAreCollected) {
  LockHeld held;
  const int before = Holder::destroyed;
  {
    Ref holder = Ref::steal(box(holder_type(), Holder{}));
    payload<Holder>(holder.get()).foreign =
        make_shared_record<ForeignObject>(list_around(holder.get()).release());
  }
  collect();
  EXPECT_EQ(Holder::destroyed, before + 1);
}

TEST(GarbageCollection, ASharedForeignReferenceIsNotReportedAsTheHoldersOwn) {
  // The reference is not the holder's alone, so the collector must not be
  // told of it: reporting it would let the collector subtract a reference
  // another holder still counts on.
  LockHeld held;
  const int before = Holder::destroyed;
  ForeignRef kept;
  {
    Ref holder = Ref::steal(box(holder_type(), Holder{}));
    kept = make_shared_record<ForeignObject>(list_around(holder.get()).release());
    payload<Holder>(holder.get()).foreign = kept;
  }
  collect();
  EXPECT_EQ(Holder::destroyed, before);
  // Once the other copy goes, the cycle is the holder's own to report.
  kept.reset();
  collect();
  EXPECT_EQ(Holder::destroyed, before + 1);
}

TEST(DeferredRelease, ReferencesDroppedWithoutTheLockWaitForIt) {
  LockHeld held;
  // Once a sub-interpreter has existed, CPython stops checking GIL state:
  // PyGILState_Check then says yes on every thread, the trap this guards.
  PyThreadState* main_thread = PyThreadState_Get();
  PyThreadState* sub = Py_NewInterpreter();
  ASSERT_NE(sub, nullptr);
  Py_EndInterpreter(sub);
  PyThreadState_Swap(main_thread);

  Ref object = Ref::steal(PyList_New(0));
  const Py_ssize_t count = Py_REFCNT(object.get());
  ForeignRef foreign = make_shared_record<ForeignObject>(Py_NewRef(object.get()));
  EXPECT_EQ(Py_REFCNT(object.get()), count + 1);
  // A worker thread drops the last copy; it holds no lock, whatever
  // PyGILState_Check would say about it.
  std::thread worker([moved = std::move(foreign)]() mutable {
    EXPECT_EQ(PyGILState_Check(), 1);
    EXPECT_FALSE(holds_lock());
    moved.reset();
  });
  worker.join();
  EXPECT_EQ(Py_REFCNT(object.get()), count + 1);
  drain_deferred_releases();
  EXPECT_EQ(Py_REFCNT(object.get()), count);
}

TEST(DeferredRelease, ReferencesDroppedWithTheLockGoAtOnce) {
  LockHeld held;
  Ref object = Ref::steal(PyList_New(0));
  const Py_ssize_t count = Py_REFCNT(object.get());
  ForeignRef foreign = make_shared_record<ForeignObject>(Py_NewRef(object.get()));
  foreign.reset();
  EXPECT_EQ(Py_REFCNT(object.get()), count);
}

TEST(DeferredRelease, AReleasedStretchDoesNotCountAsHoldingTheLock) {
  LockHeld held;
  EXPECT_TRUE(holds_lock());
  without_lock([] { EXPECT_FALSE(holds_lock()); });
  EXPECT_TRUE(holds_lock());
}

constexpr auto kThrowing = signature("throwing", param<arg::Int64>("kind"));
PyObject* throwing(std::int64_t kind) {
  if (kind == 0) throw std::bad_alloc();
  if (kind == 1) throw std::runtime_error("broken invariant");
  Py_RETURN_NONE;
}

TEST(EntryWrapper, ExceptionsBecomePythonErrors) {
  LockHeld held;
  static PyMethodDef def = function<kThrowing, &throwing>();
  EXPECT_STREQ(def.ml_doc, "throwing(kind)\n--\n\n");
  Ref callable = Ref::steal(PyCFunction_New(&def, nullptr));
  ASSERT_TRUE(callable);

  Ref result = Ref::steal(PyObject_CallFunction(callable.get(), "i", 0));
  EXPECT_FALSE(result);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_MemoryError));
  PyErr_Clear();

  result = Ref::steal(PyObject_CallFunction(callable.get(), "i", 1));
  EXPECT_FALSE(result);
  // The internal failure derives from BaseException, not Exception.
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_BaseException));
  EXPECT_FALSE(PyErr_ExceptionMatches(PyExc_Exception));
  PyErr_Clear();

  result = Ref::steal(PyObject_CallFunction(callable.get(), "s", "x"));
  EXPECT_FALSE(result);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  PyErr_Clear();

  result = Ref::steal(PyObject_CallFunction(callable.get(), "i", 2));
  EXPECT_EQ(result.get(), Py_None);
}

}  // namespace
}  // namespace pyvorlan::py
