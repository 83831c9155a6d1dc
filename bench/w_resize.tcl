# w_resize.tcl --
#
#	Resampling: a 3000 x 4000 RGB image (4000 wide, 3000 high) of doubles
#	and of bytes halved and doubled by bilinear and area sampling, on one
#	thread and on the default threads, against cv2.resize writing into a
#	preallocated result; the double ones also against scipy.ndimage.zoom
#	(order 1, a reference without a goal). Sourced by run.tcl.

foreach {type fill} {double {random uniform} byte {random integer 0 255}} {
    set make "
        tensor::create A -type $type -size {3000 4000 3}; A = $fill
        tensor::create H -type $type -size {1500 2000 3}
        tensor::create D -type $type -size {6000 8000 3}
    "
    foreach {threads tag} [list 1 1t $::defaultThreads mt] {
        foreach method {bilinear area} {
            workload rz_${type}_${method}_half_$tag "tensor::config -threads $threads; $make" \
                "H = resize A -factor {0.5 0.5} -method $method -type $type"
            workload rz_${type}_${method}_twice_$tag "tensor::config -threads $threads; $make" \
                "D = resize A -factor {2 2} -method $method -type $type"
        }
    }
}
foreach type {double byte} {
    foreach method {bilinear area} {
        foreach {how label} {half "by 0.5" twice "by 2"} {
            set w rz_${type}_${method}_$how
            set l "resize $label $method 4000x3000 RGB $type"
            row "$l, 1 thread" ${w}_1t numpy $w 1.0
            row "$l, $::defaultThreads threads" ${w}_mt numpy $w@mt 1.0
        }
    }
}
foreach {how label} {half "by 0.5" twice "by 2"} {
    row "resize $label bilinear 4000x3000 RGB double vs zoom" \
        rz_double_bilinear_${how}_1t numpy rzoom_$how {}
}
