/* Intrusive circular doubly linked list: a node is embedded in its owner; an empty head points to itself. */
#pragma once

#include <stddef.h>

/* The ring has no null ends, so linking and unlinking need no special cases, but a head must go
   through av_dlist_init first. */
typedef struct AvDList {
    struct AvDList* next;
    struct AvDList* prev;
} AvDList;

static inline void av_dlist_init(AvDList* head) { head->next = head->prev = head; }
static inline int av_dlist_empty(const AvDList* head) { return head->next == head; }
static inline void av_dlist_add_tail(AvDList* head, AvDList* node)
{
    /* The old tail is found through head->prev, so that pointer is overwritten last. */
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}
static inline void av_dlist_del(AvDList* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    /* Linked to itself, a removed node can be deleted again without touching its former
       neighbours. */
    node->next = node->prev = node;
}
static inline int av_dlist_count(const AvDList* head)
{
    int n = 0;
    for (const AvDList* p = head->next; p != head; p = p->next) n++;
    return n;
}

#define AV_DLIST_ENTRY(ptr, type, member) ((type*)((char*)(ptr)-offsetof(type, member)))
#define AV_DLIST_FOR_EACH(pos, head) for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)
/* The successor is saved beforehand, so the body may unlink or free pos. */
#define AV_DLIST_FOR_EACH_SAFE(pos, tmp, head) \
    for ((pos) = (head)->next, (tmp) = (pos)->next; (pos) != (head); (pos) = (tmp), (tmp) = (pos)->next)
