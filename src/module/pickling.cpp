#include "module/pickling.h"

namespace tarnwick {

void enable_pickling(nb::module_& m) {
    // Every function of every extension on this nanobind ABI shares this type.
    nb::handle function_type = reinterpret_cast<PyObject*>(Py_TYPE(m.attr("add").ptr()));
    nb::object previous = function_type.attr("__reduce_ex__");
    nb::str module_name = nb::borrow<nb::str>(m.attr("__name__"));
    // The module is found again by name, so the type keeps no reference to it.
    auto reduce = [previous, module_name](nb::handle self, nb::handle protocol) -> nb::object {
        nb::object module = nb::module_::import_("sys").attr("modules").attr("get")(module_name);
        nb::object name = nb::getattr(self, "__name__", nb::none());
        if (nb::isinstance<nb::str>(name) && nb::getattr(module, name, nb::none()).is(self)) return name;
        return previous(self, protocol);
    };
    // A name starting with "_" replaces the inherited attribute instead of overloading it.
    nb::cpp_function_def(std::move(reduce), nb::scope(function_type), nb::name("__reduce_ex__"), nb::is_method());
}

}  // namespace tarnwick
