/*
 * Holds the list of libavfilter functions the engine binds: filter graph set-up, buffer sources
 * and buffer sinks. The list is an X-macro, so the macro passed as X decides what each name
 * becomes. Declarations and binding code both expand this one list and therefore cover the same
 * names.
 */
#pragma once
// Bound functions of libavfilter. Add a function by adding one X(name) line.
#include "engine/FFHeaders.h"

// Lines are joined before comments are removed, so a // comment inside the list would swallow the
// entries after it.
#define HALVEX_AVFILTER_FUNCTIONS(X) \
  X(av_buffersink_get_frame) \
  X(av_buffersink_get_frame_flags) \
  X(av_buffersink_get_samples) \
  X(av_buffersink_get_time_base) \
  X(av_buffersink_get_w) \
  X(av_buffersink_get_h) \
  X(av_buffersink_get_format) \
  X(av_buffersink_get_frame_rate) \
  X(av_buffersink_get_sample_aspect_ratio) \
  X(av_buffersink_get_sample_rate) \
  X(av_buffersink_get_ch_layout) \
  X(av_buffersink_set_frame_size) \
  X(av_buffersrc_add_frame) \
  X(av_buffersrc_add_frame_flags) \
  X(av_buffersrc_close) \
  X(av_buffersrc_get_nb_failed_requests) \
  X(av_buffersrc_parameters_alloc) \
  X(av_buffersrc_parameters_set) \
  X(av_buffersrc_write_frame) \
  X(av_filter_iterate) \
  X(avfilter_get_by_name) \
  X(avfilter_graph_alloc) \
  X(avfilter_graph_alloc_filter) \
  X(avfilter_graph_config) \
  X(avfilter_graph_create_filter) \
  X(avfilter_graph_free) \
  X(avfilter_graph_parse2) \
  X(avfilter_graph_parse_ptr) \
  X(avfilter_graph_request_oldest) \
  X(avfilter_graph_send_command) \
  X(avfilter_graph_set_auto_convert) \
  X(avfilter_init_str) \
  X(avfilter_init_dict) \
  X(avfilter_inout_alloc) \
  X(avfilter_inout_free) \
  X(avfilter_link) \
  X(avfilter_pad_get_name) \
  X(avfilter_pad_get_type) \
  X(avfilter_filter_pad_count) \
  X(avfilter_version)

namespace halvex::ff {
HALVEX_AVFILTER_FUNCTIONS(HALVEX_FF_DECLARE)
} // namespace halvex::ff
