// One declaration per Python method: its name, its parameters with their
// converters and defaults, how it borrows its object, and the function that
// does the work. The slot array, the docstring with its text signature and
// the argument sequence (match, borrow, convert in parameter order, call)
// are all derived from it at compile time:
//
//   PyMethodDef methods[] = {
//       Method<"set_sheet_state", set_state, Borrowing::Shared, "Summary.", Param<"state", Str>>::def(),
//       ...};
//
// with `PyObject* set_state(Sheet&, std::string_view)`. The class of a
// method is the class of its work function's first parameter; a module
// function (Function, PositionalFunction) has no record.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "binding.hpp"
#include "classes.hpp"

namespace vorlix {
class FinderRecord;
}

namespace vorlix::py {

// A string literal as a template argument.
template <size_t N>
struct Text {
    char s[N]{};
    constexpr Text(const char (&text)[N]) {
        for (size_t i = 0; i < N; ++i) s[i] = text[i];
    }
    static constexpr size_t size = N - 1;
    constexpr std::string_view view() const { return {s, N - 1}; }
};

// ------------------------------------------------------------- converters
// Each names the C++ type it gives and converts with the exact messages of
// the arg_* helpers ("argument '<name>': ...").

template <class T, bool (*Arg)(PyObject*, const char*, T&)>
struct Converter {
    using type = T;
    static bool convert(PyObject* o, const char* name, T& out) { return Arg(o, name, out); }
};
using Str = Converter<std::string_view, arg_str>;
using U16 = Converter<uint16_t, arg_u16>;
using U32 = Converter<uint32_t, arg_u32>;
using Long = Converter<long, arg_long>;
using Double = Converter<double, arg_double>;
using Bool = Converter<bool, arg_bool>;
// The record behind a Sheet handle (a shared borrow while it is taken).
struct SheetRecord {
    using type = Ref<Sheet>;
    static bool convert(PyObject* o, const char* name, type& out) {
        return arg_record(o, name, sheet_type.get(), "Sheet", out);
    }
};
// The object itself, borrowed for the call; the work function checks it.
struct Object {
    using type = PyObject*;
    static bool convert(PyObject* o, const char*, type& out) {
        out = o;
        return true;
    }
};

// ------------------------------------------------------------- parameters

// A parameter: required without a default; with one, the work function gets
// std::optional<T>, empty when the argument is absent (and, with
// NoneIsAbsent, when it is None). Default is the text the signature shows.
template <Text Name, class Conv, Text Default = "", bool NoneIsAbsent = false>
struct Param {
    static constexpr auto name = Name;
    static constexpr auto default_text = Default;
    static constexpr bool required = Default.size == 0;
    static constexpr bool none_is_absent = NoneIsAbsent;
    using conv = Conv;
    using type = std::conditional_t<required, typename Conv::type, std::optional<typename Conv::type>>;
};

template <Text Name, class Conv>
using OrNone = Param<Name, Conv, "None", true>;

template <class P>
bool convert_param(PyObject* o, typename P::type& out) {
    if constexpr (P::required) {
        return P::conv::convert(o, P::name.s, out);
    } else {
        if (!o || (P::none_is_absent && o == Py_None)) return true;
        typename P::conv::type v;
        if (!P::conv::convert(o, P::name.s, v)) return false;
        out = v;
        return true;
    }
}

// --------------------------------------------------------------- borrowing

enum class Borrowing {
    Shared,     // a shared borrow for the whole call
    Exclusive,  // an exclusive borrow for the whole call
    // Shared only while the record is taken: for methods that let the
    // interpreter lock go, where a borrow held across it would make another
    // thread's exclusive call fail.
    WhileTaking,
    // No borrow: the object never changes after it is made.
    None,
};

// ----------------------------------------------------------- the shape

// What a parameter list has besides its parameters: how many of them are
// positional-only, and whether surplus keywords are taken (the work
// function then gets them last, as a dict or NULL, borrowed).
template <int PositionalOnly = 0, bool VarKeywords = false>
struct Shape {
    static constexpr int positional_only = PositionalOnly;
    static constexpr bool var_keywords = VarKeywords;
};
using Plain = Shape<>;

// "name($self, a, b=default, /, **kwargs)\n--\n\nSummary"; functions have
// no $self.
template <Text Name, Text Summary, bool Self, class S, class... Ps>
constexpr auto make_doc() {
    constexpr size_t params = (0 + ... + (2 + Ps::name.size + (Ps::required ? 0 : 1 + Ps::default_text.size)));
    constexpr size_t n = Name.size + 1 + (Self ? 5 : 0) + params + (S::positional_only ? 3 : 0) +
                         (S::var_keywords ? 10 : 0) + 1 + 5 + Summary.size;
    std::array<char, n + 1> out{};
    size_t at = 0;
    [[maybe_unused]] int index = 0;
    bool first = !Self;
    auto put = [&](std::string_view s) {
        for (char c : s) out[at++] = c;
    };
    auto separate = [&] {
        if (!first) put(", ");
        first = false;
    };
    put(Name.view());
    put(Self ? "($self" : "(");
    (
        [&] {
            separate();
            put(Ps::name.view());
            if constexpr (!Ps::required) {
                put("=");
                put(Ps::default_text.view());
            }
            if (++index == S::positional_only) {
                separate();
                put("/");
            }
        }(),
        ...);
    if (S::var_keywords) {
        separate();
        put("**kwargs");
    }
    put(")\n--\n\n");
    put(Summary.view());
    out[at] = '\0';
    return out;
}

template <class... Ps, size_t... I>
bool convert_all(PyObject* const* slots, std::tuple<typename Ps::type...>& values, std::index_sequence<I...>) {
    // In parameter order: the first bad argument is the one reported.
    return (convert_param<Ps>(slots[I], std::get<I>(values)) && ...);
}

// The Python class whose methods work on a record type (for messages).
template <class R>
inline constexpr const char* kPythonClass = nullptr;
template <>
inline constexpr const char* kPythonClass<Sheet> = "Sheet";
template <>
inline constexpr const char* kPythonClass<Cell> = "Cell";
template <>
inline constexpr const char* kPythonClass<Comment> = "Comment";
template <>
inline constexpr const char* kPythonClass<FinderRecord> = "Finder";

inline PyObject* python_value(double d) { return PyFloat_FromDouble(d); }
inline PyObject* python_value(bool b) { return PyBool_FromLong(b); }

// A core function as a work function: None for one that returns nothing,
// else its result as a Python value.
template <auto F, class Sig = decltype(F)>
struct Core;
template <auto F, class R, class Ret, class... A>
struct Core<F, Ret (*)(R&, A...)> {
    static PyObject* call(std::remove_const_t<R>& record, A... args) {
        if constexpr (std::is_void_v<Ret>) {
            F(record, args...);
            Py_RETURN_NONE;
        } else {
            return python_value(F(record, args...));
        }
    }
};

// ----------------------------------------------------------------- method

// How a method reaches its object: what the work function gets first, the
// borrow flag, and the class name for messages. HandleSelf serves every
// Handle<R> class; Book and Service have their own.
template <class R>
struct HandleSelf {
    using type = R&;
    static constexpr const char* class_name = kPythonClass<R>;
    static BorrowFlag& flag(PyObject* self) { return as_handle<R>(self)->borrow; }
    // While borrowed: the handle keeps its record.
    static R& borrowed(PyObject* self) { return *as_handle<R>(self)->record; }
    static Ref<R> taken(PyObject* self) { return Ref<R>(as_handle<R>(self)->record); }
};

template <class F>
struct WorkFunction;
template <class R, class... A>
struct WorkFunction<PyObject* (*)(R&, A...)> {
    using self = HandleSelf<R>;
};

template <class Self, Text Name, auto Work, Borrowing B, Text Summary, class S, class... Ps>
struct MethodDecl {
    static constexpr size_t kParams = sizeof...(Ps);
    static constexpr auto doc = make_doc<Name, Summary, true, S, Ps...>();
    static constexpr int required() { return (0 + ... + (Ps::required ? 1 : 0)); }

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded([&]() -> PyObject* {
            static_assert(Self::class_name, "a method's record type needs its Python class name");
            static const Params params{Name.s,     Self::class_name, {Ps::name.s...}, S::positional_only,
                                       required(), S::var_keywords};
            PyObject* slots[kParams > 0 ? kParams : 1];
            PyObject* kwargs = nullptr;
            if (!match(params, args, nargs, kwnames, slots, S::var_keywords ? &kwargs : nullptr)) return nullptr;
            OwnedRef keywords(kwargs);
            constexpr auto params_in_order = std::index_sequence_for<Ps...>{};
            if constexpr (B == Borrowing::None) {
                return convert_and_call(Self::borrowed(self), slots, keywords.get(), params_in_order);
            } else {
                Borrow b;
                BorrowFlag& flag = Self::flag(self);
                if (!(B == Borrowing::Exclusive ? b.exclusive(flag) : b.shared(flag))) return nullptr;
                if constexpr (B == Borrowing::WhileTaking) {
                    auto record = Self::taken(self);
                    b.release();
                    return convert_and_call(*record, slots, keywords.get(), params_in_order);
                } else {
                    return convert_and_call(Self::borrowed(self), slots, keywords.get(), params_in_order);
                }
            }
        });
    }

    // A method without parameters takes none the interpreter's way
    // (METH_NOARGS, with its own messages).
    static PyObject* call_without_arguments(PyObject* self, PyObject*) { return call(self, nullptr, 0, nullptr); }

    static PyMethodDef def() {
        if constexpr (kParams == 0 && !S::var_keywords)
            return {Name.s, call_without_arguments, METH_NOARGS, doc.data()};
        else
            return {Name.s, (PyCFunction)(void (*)(void))call, METH_FASTCALL | METH_KEYWORDS, doc.data()};
    }

private:
    template <class T, size_t... I>
    static PyObject* convert_and_call(T&& self, PyObject* const* slots, PyObject* kwargs,
                                      std::index_sequence<I...> seq) {
        std::tuple<typename Ps::type...> values;
        if (!convert_all<Ps...>(slots, values, seq)) return nullptr;
        if constexpr (S::var_keywords)
            return Work(self, std::get<I>(values)..., kwargs);
        else
            return Work(self, std::get<I>(values)...);
    }
};

template <class Self, Text Name, auto Work, Borrowing B, Text Summary, class... Ps>
using MethodOf = MethodDecl<Self, Name, Work, B, Summary, Plain, Ps...>;

template <Text Name, auto Work, Borrowing B, Text Summary, class... Ps>
using Method = MethodDecl<typename WorkFunction<decltype(Work)>::self, Name, Work, B, Summary, Plain, Ps...>;

// ---------------------------------------------------------- module function

template <Text Name, auto Work, Text Summary, bool PositionalOnly, class... Ps>
struct FunctionDecl {
    static constexpr size_t kParams = sizeof...(Ps);
    static constexpr auto doc = make_doc<Name, Summary, false, Shape<PositionalOnly ? int(sizeof...(Ps)) : 0>, Ps...>();
    static constexpr int required() { return (0 + ... + (Ps::required ? 1 : 0)); }

    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded([&]() -> PyObject* {
            static const Params params{Name.s, nullptr, {Ps::name.s...}, PositionalOnly ? int(kParams) : 0, required()};
            PyObject* slots[kParams > 0 ? kParams : 1];
            if (!match(params, args, nargs, kwnames, slots)) return nullptr;
            return convert_and_call(slots, std::index_sequence_for<Ps...>{});
        });
    }

    static PyObject* call_without_arguments(PyObject* module, PyObject*) { return call(module, nullptr, 0, nullptr); }

    static PyMethodDef def() {
        if constexpr (kParams == 0)
            return {Name.s, call_without_arguments, METH_NOARGS, doc.data()};
        else
            return {Name.s, (PyCFunction)(void (*)(void))call, METH_FASTCALL | METH_KEYWORDS, doc.data()};
    }

private:
    template <size_t... I>
    static PyObject* convert_and_call(PyObject* const* slots, std::index_sequence<I...> seq) {
        std::tuple<typename Ps::type...> values;
        if (!convert_all<Ps...>(slots, values, seq)) return nullptr;
        return Work(std::get<I>(values)...);
    }
};

template <Text Name, auto Work, Text Summary, class... Ps>
using Function = FunctionDecl<Name, Work, Summary, false, Ps...>;

// ------------------------------------------------------------- constructor

// tp_new of a class: `PyObject* work(PyTypeObject*, params...)`; the keyword
// arguments are held for the whole call (converting one can run code that
// changes the dict). Doc is the class's text signature, for Py_tp_doc.
template <Text Class, auto Work, class... Ps>
struct Constructor {
    static constexpr size_t kParams = sizeof...(Ps);
    static constexpr auto doc = [] {
        auto d = make_doc<Class, "", false, Plain, Ps...>();
        return d;
    }();
    static constexpr int required() { return (0 + ... + (Ps::required ? 1 : 0)); }

    static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        return guarded([&]() -> PyObject* {
            static const Params params{"__new__", Class.s, {Ps::name.s...}, 0, required()};
            PyObject* slots[kParams > 0 ? kParams : 1];
            HeldReferences held;
            if (!match_tuple(params, args, kwds, held, slots)) return nullptr;
            return convert_and_call(type, slots, std::index_sequence_for<Ps...>{});
        });
    }

private:
    template <size_t... I>
    static PyObject* convert_and_call(PyTypeObject* type, PyObject* const* slots, std::index_sequence<I...> seq) {
        std::tuple<typename Ps::type...> values;
        if (!convert_all<Ps...>(slots, values, seq)) return nullptr;
        return Work(type, std::get<I>(values)...);
    }
};
// Every parameter positional-only (the module's private helpers).
template <Text Name, auto Work, Text Summary, class... Ps>
using PositionalFunction = FunctionDecl<Name, Work, Summary, true, Ps...>;

}  // namespace vorlix::py
