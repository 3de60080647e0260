/*
 * interrupt.h - the process-wide interrupted flag and its SIGINT handler.
 *
 * The flag is polled by the legacy load drivers.  Nothing installs the
 * handler unless a program asks for it, so SIGINT keeps its default action
 * and the flag stays 0 otherwise.
 */
#ifndef INTERRUPT_H
#define INTERRUPT_H

#include <signal.h>

/* 1 after an interrupt was caught (or Interrupt_set), else 0. */
extern volatile sig_atomic_t Interrupted;

typedef void (*Interrupt_handler_t)(int signal);

/* The library's SIGINT handler: writes
 * "\n*************** Caught signal %d ***************\n" to standard output
 * and sets the flag.  It stays in force for later interrupts. */
void Interrupt_dflt_handler(int signal);

/* Installs handler for SIGINT: 1. */
int Interrupt_define_handler(Interrupt_handler_t handler);
/* Restores the default action of SIGINT: 1. */
int Interrupt_undefine_handler(void);
/* Ignores SIGINT: 1. */
int Interrupt_ignore(void);

void Interrupt_set(void);
void Interrupt_reset(void);
int Interrupt_is_set(void);

#endif
