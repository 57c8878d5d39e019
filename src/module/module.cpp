/*
 * Fills the Python module; pickling comes last because it needs `add` registered.
 */
#include "module/bind_ops.h"
#include "module/pickling.h"

NB_MODULE(tarnwick_ml, m) {
    tarnwick::bind_ops<float>(m);
    tarnwick::bind_ops<double>(m);
    tarnwick::enable_pickling(m);
}
