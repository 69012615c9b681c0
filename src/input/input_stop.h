// How the input stage tells its caller that the run cannot go on.
#pragma once

// Thrown once the stage has shown its message on the console; the caller ends the run, after a
// key press when wait_for_key is set.
struct InputStop {
    bool wait_for_key;
};
