/* Debug console rows and answers (the console service itself is fun_cli). */
#pragma once

#include "fun_cli.h"
